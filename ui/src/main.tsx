/// <reference types="vite/client" />
import { render } from "preact";
// Installs the page's side of the shell bridge (events arrive through it) before anything renders.
import "./ipc/bridge";
import { AppShell } from "./shell/AppShell";
import "./styles/tokens.css";
import "./styles/global.css";
import { narrowFontStackTokens } from "./styles/fontStacks";

// The library's development checks (hook order, props, keys) run under the development server
// only: they would add a check to every render of the shipped page and print to its console.
if (import.meta.env.DEV) await import("preact/debug");

// Before anything is laid out in the token faces: each face name is looked up once, not once per size.
narrowFontStackTokens(document);

const root = document.getElementById("root");
if (!root) throw new Error("KELVORAN could not find its mount point");
render(<AppShell />, root);
