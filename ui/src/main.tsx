import { render } from "preact";
import { AppShell } from "./shell/AppShell";
import "./styles/tokens.css";
import "./styles/global.css";

const root = document.getElementById("root");
if (!root) throw new Error("KELVORAN could not find its mount point");
render(<AppShell />, root);
