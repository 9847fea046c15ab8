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
 * The selected project's workspace. The left column holds the masthead, the lens stage, the replay
 * transport and the timeline; a side panel, when one is open, takes a column of its own from the
 * top bar down to the status bar (at least 340 px and 30% of the window), so a tall panel such as
 * the inspector has the window's whole height. In a narrow window the panel takes the stage's
 * place across the whole width.
 */
export function Workspace({ masthead, lens, stage, panel, transport, timeline }: WorkspaceProps) {
  const withPanel = panel !== null && panel !== undefined && panel !== false;
  const lensClass = `lens-${lens.toLowerCase()}`;
  return (
    <main class={withPanel ? `workspace ${lensClass} with-panel` : `workspace ${lensClass}`}>
      <div class="workspace-masthead">{masthead}</div>
      <div class={`workspace-stage stage-${lens.toLowerCase()}`}>{stage}</div>
      {withPanel && <div class="workspace-panel">{panel}</div>}
      <div class="workspace-transport">{transport}</div>
      <div class="workspace-timeline">{timeline}</div>
    </main>
  );
}

/** A lens whose data is still on its way: one centred line. */
export function StageWait({ text }: { text: string }) {
  return <div class="stage-wait">{text}</div>;
}
