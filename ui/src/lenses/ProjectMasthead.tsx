import { useEffect, useRef, useState } from "preact/hooks";
import type { ProjectRecord, ProjectStats, WatchStatus } from "../ipc/types";
import type { Lens } from "../shell/model";
import { LENSES } from "../shell/model";
import { FORGET_CONFIRM, FORGET_QUESTION, LENS_TEXTS, TOOL_TIPS, mastheadReadouts, watchToggleLabel } from "./masthead";
import "./masthead.css";

export interface ProjectMastheadProps {
  project: ProjectRecord;
  stats: ProjectStats | null;
  status: WatchStatus;
  busy: boolean;
  logOpen: boolean;
  searchOpen: boolean;
  memoryOpen: boolean;
  lens: Lens;
  onLens: (lens: Lens) => void;
  onToggleLog: () => void;
  onToggleSearch: () => void;
  /** Absent while the memory panel is not part of the build: the tool is then not shown. */
  onToggleMemory?: () => void;
  onToggleWatch: () => void;
  onRescan: () => void;
  /** Called only after the user confirmed forgetting inline. */
  onForget: () => void;
}

/** The project's name, folder, figures, the lens bar and the project's tools. */
export function ProjectMasthead(props: ProjectMastheadProps) {
  const { project, stats, status, busy, lens } = props;
  const [confirming, setConfirming] = useState(false);
  const cancelRef = useRef<HTMLButtonElement>(null);

  // A confirmation belongs to the project it was asked for.
  useEffect(() => setConfirming(false), [project.id]);
  useEffect(() => {
    if (confirming) cancelRef.current?.focus();
  }, [confirming]);

  return (
    <header class="masthead">
      <div class="masthead-top">
        <div class="masthead-identity">
          <h1 class="masthead-name" title={project.name}>
            {project.name}
          </h1>
          <div class="masthead-path mono selectable" title={project.root_path}>
            {project.root_path}
          </div>
        </div>
        <dl class="masthead-readouts">
          {mastheadReadouts(stats).map((r) => (
            <div class="readout" key={r.label} title={r.title}>
              <dt class="label">{r.label}</dt>
              <dd class={r.muted ? "readout-value mono readout-muted" : "readout-value mono"}>{r.value}</dd>
            </div>
          ))}
        </dl>
      </div>
      <div class="masthead-bottom">
        <div class="lens-bar" role="group" aria-label="Reading of the history">
          {LENSES.map((l) => (
            <button
              type="button"
              key={l}
              class="lens-item"
              aria-pressed={l === lens}
              title={LENS_TEXTS[l].hint}
              onClick={() => props.onLens(l)}
            >
              {LENS_TEXTS[l].label}
            </button>
          ))}
        </div>
        <div class="masthead-tools">
          <button type="button" class="btn" aria-pressed={props.searchOpen} title={TOOL_TIPS.search} onClick={props.onToggleSearch}>
            Search
          </button>
          {props.onToggleMemory && (
            <button type="button" class="btn" aria-pressed={props.memoryOpen} title={TOOL_TIPS.memory} onClick={props.onToggleMemory}>
              Memory
            </button>
          )}
          <button type="button" class="btn" aria-pressed={props.logOpen} title={TOOL_TIPS.log} onClick={props.onToggleLog}>
            Log
          </button>
          <span class="masthead-tools-gap" />
          <button type="button" class="btn" disabled={busy} onClick={props.onToggleWatch}>
            {watchToggleLabel(status.state)}
          </button>
          <button type="button" class="btn" disabled={busy} title={TOOL_TIPS.rescan} onClick={props.onRescan}>
            Rescan
          </button>
          {/* Stays in place while the question is open, so nothing shifts under the pointer. */}
          <button
            type="button"
            class="btn btn-danger"
            disabled={busy || confirming}
            aria-expanded={confirming}
            title={TOOL_TIPS.forget}
            onClick={() => setConfirming(true)}
          >
            Forget
          </button>
        </div>
      </div>
      {confirming && (
        <div class="forget-confirm" role="alertdialog" aria-label="Forget this project">
          <span class="forget-question">{FORGET_QUESTION}</span>
          <button type="button" class="btn" ref={cancelRef} onClick={() => setConfirming(false)}>
            Cancel
          </button>
          <button
            type="button"
            class="btn btn-danger forget-go"
            disabled={busy}
            onClick={() => {
              setConfirming(false);
              props.onForget();
            }}
          >
            {FORGET_CONFIRM}
          </button>
        </div>
      )}
    </header>
  );
}
