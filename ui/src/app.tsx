import { useEffect, useState } from "preact/hooks";
import { invoke, type Rejection } from "./ipc/bridge";

interface EngineInfo {
  version: string;
  data_dir: string;
}

type Boot = { phase: "starting" } | { phase: "ready"; info: EngineInfo } | { phase: "failed"; reason: string };

function describe(reason: Rejection): string {
  return typeof reason === "string" ? reason : reason.message;
}

export function App() {
  const [boot, setBoot] = useState<Boot>({ phase: "starting" });

  useEffect(() => {
    let current = true;
    invoke<EngineInfo>("get_engine_info")
      .then((info) => {
        if (!current) return;
        setBoot({ phase: "ready", info });
        console.log(`KELVORAN page ready: engine ${info.version}`);
      })
      .catch((reason: Rejection) => {
        if (!current) return;
        setBoot({ phase: "failed", reason: describe(reason) });
        console.error(`KELVORAN page could not reach the engine: ${describe(reason)}`);
      });
    return () => {
      current = false;
    };
  }, []);

  return (
    <main class="boot" data-boot={boot.phase}>
      <h1 class="product">KELVORAN</h1>
      <p class="tagline">a temporal memory for the creative filesystem</p>
      {boot.phase === "ready" && <p class="status">engine {boot.info.version}</p>}
      {boot.phase === "failed" && <p class="status failed">{boot.reason}</p>}
    </main>
  );
}
