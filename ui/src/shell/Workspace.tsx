import type { ComponentChildren } from "preact";
import "./Workspace.css";

export interface WorkspaceProps {
  masthead: ComponentChildren;
  /** The lens the stage shows ("STATE", "EVOLUTION" or "RELATIONS"). */
  lens: string;
  stage: ComponentChildren;
  /** The side panel, or null for none. */
  panel: ComponentChildren | null;
  transport: ComponentChildren;
  timeline: ComponentChildren;
}

/**
 * The selected project's workspace: masthead, the lens stage with the side panel beside it,
 * replay transport and timeline. The panel takes at least 340 px and 30% of the window; in a
 * narrow window it takes the whole width and the stage steps aside.
 */
export function Workspace({ masthead, lens, stage, panel, transport, timeline }: WorkspaceProps) {
  const withPanel = panel !== null && panel !== undefined && panel !== false;
  return (
    <main class={withPanel ? "workspace with-panel" : "workspace"}>
      <div class="workspace-masthead">{masthead}</div>
      <div class="workspace-body">
        <div class={`workspace-stage stage-${lens.toLowerCase()}`}>{stage}</div>
        {withPanel && <div class="workspace-panel">{panel}</div>}
      </div>
      <div class="workspace-transport">{transport}</div>
      <div class="workspace-timeline">{timeline}</div>
    </main>
  );
}

/** A lens whose data is still on its way: one centred line. */
export function StageWait({ text }: { text: string }) {
  return <div class="stage-wait">{text}</div>;
}
