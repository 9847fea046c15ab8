import { render } from "preact";
// Installs the page's side of the shell bridge (events arrive through it) before anything renders.
import "./ipc/bridge";
import { AppShell } from "./shell/AppShell";
import "./styles/tokens.css";
import "./styles/global.css";

const root = document.getElementById("root");
if (!root) throw new Error("KELVORAN could not find its mount point");
render(<AppShell />, root);
