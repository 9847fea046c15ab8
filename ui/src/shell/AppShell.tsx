import { useEffect } from "preact/hooks";
import { getEngineInfo } from "../ipc/client";

// Placeholder until the application shell lands: the product name, and one call to the engine.
export function AppShell() {
  useEffect(() => {
    getEngineInfo().catch(() => {});
  }, []);
  return <main class="boot-screen">KELVORAN</main>;
}
