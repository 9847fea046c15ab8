import type { ProjectRecord, WatchStatus } from "../ipc/types";
import "./TopBar.css";
import { WatchPulse } from "./WatchPulse";

export interface TopBarProps {
  projects: ProjectRecord[];
  selectedProjectId: string | null;
  /** The "+" screen is open. */
  creating: boolean;
  onSelectProject: (projectId: string) => void;
  onOpenCreation: () => void;
  /** The selected project's status, when the pulse shows. */
  pulse: WatchStatus | null;
  storageOpen: boolean;
  onToggleStorage: () => void;
}

export function TopBar({ projects, selectedProjectId, creating, onSelectProject, onOpenCreation, pulse, storageOpen, onToggleStorage }: TopBarProps) {
  return (
    <header class="top-bar">
      <div class="wordmark">KELVORAN</div>
      {projects.length > 0 && (
        <nav class="project-switcher" aria-label="Projects">
          {projects.map((project) => {
            const active = !creating && project.id === selectedProjectId;
            return (
              <button
                type="button"
                key={project.id}
                class={active ? "project-tab active" : "project-tab"}
                aria-current={active ? "page" : undefined}
                title={project.root_path}
                onClick={() => onSelectProject(project.id)}
              >
                {project.name}
              </button>
            );
          })}
          <button
            type="button"
            class={creating ? "project-tab project-add active" : "project-tab project-add"}
            aria-pressed={creating}
            title="Watch another folder"
            aria-label="Watch another folder"
            onClick={onOpenCreation}
          >
            +
          </button>
        </nav>
      )}
      <div class="top-bar-spacer" />
      <button
        type="button"
        class={storageOpen ? "project-tab mode-toggle active" : "project-tab mode-toggle"}
        aria-pressed={storageOpen}
        title="What KELVORAN is storing, and why each piece is still here"
        onClick={onToggleStorage}
      >
        Storage
      </button>
      {pulse && <WatchPulse status={pulse} />}
    </header>
  );
}
