import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import { createProject, selectFolder } from "../ipc/client";
import { errorMessage } from "../ipc/errors";
import type { CreatedProject } from "../ipc/types";
import { folderName } from "./folderName";
import type { Notify } from "./model";
import "./ProjectCreationScreen.css";

export interface ProjectCreationScreenProps {
  onCreated: (created: CreatedProject) => void;
  notice: Notify;
  /** Given only when projects exist: the first run has nothing to go back to. */
  onCancel?: () => void;
}

/** The first run, and the "+" screen: choose a folder, name it, start watching it. */
export function ProjectCreationScreen({ onCreated, notice, onCancel }: ProjectCreationScreenProps) {
  const [folder, setFolder] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [creating, setCreating] = useState(false);
  const nameField = useRef<HTMLInputElement>(null);
  // A created project closes this screen: answers arriving after that change nothing here.
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );
  const trimmed = name.trim();

  const hasFolder = folder !== null;
  // Focused as the field appears, so typing and Enter go straight to it.
  useLayoutEffect(() => {
    if (hasFolder) nameField.current?.focus();
  }, [hasFolder]);

  const choose = async () => {
    try {
      const chosen = await selectFolder();
      if (chosen === null || !mounted.current) return;
      setFolder(chosen);
      setName((current) => (current === "" ? folderName(chosen) : current));
    } catch (failure) {
      notice(errorMessage(failure));
    }
  };

  const create = async () => {
    if (folder === null || trimmed === "" || creating) return;
    setCreating(true);
    try {
      const created = await createProject(trimmed, folder);
      onCreated(created);
    } catch (failure) {
      notice(errorMessage(failure));
    } finally {
      if (mounted.current) setCreating(false);
    }
  };

  return (
    <main class="creation-screen">
      <div class="creation-column">
        <div class="creation-mark">KELVORAN</div>
        <h1 class="creation-heading">
          Your files
          <span class="creation-heading-second">have a past.</span>
        </h1>
        <p class="creation-note">
          Choose a folder. KELVORAN watches it, records what actually happens to the work inside, and keeps
          deduplicated local snapshots so you can move back through it. Everything stays on this machine, no
          account, no server, no network.
        </p>
        {folder === null ? (
          <div class="creation-actions">
            <button type="button" class="btn btn-primary" onClick={choose}>
              Add a project
            </button>
            {onCancel && (
              <button type="button" class="btn" onClick={onCancel}>
                Cancel
              </button>
            )}
          </div>
        ) : (
          <form
            class="creation-form"
            onSubmit={(event) => {
              event.preventDefault();
              void create();
            }}
          >
            <div class="label">Watched folder</div>
            <div class="creation-folder">
              <span class="mono cut-start selectable creation-path" title={folder}>
                <bdi>{folder}</bdi>
              </span>
              <button type="button" class="btn" onClick={choose}>
                Change
              </button>
            </div>
            <label class="label" for="project-name">
              Project name
            </label>
            <input
              id="project-name"
              ref={nameField}
              class="field"
              type="text"
              spellcheck={false}
              autocomplete="off"
              placeholder="Brand Identity"
              value={name}
              onInput={(event) => setName(event.currentTarget.value)}
            />
            <div class="creation-actions">
              {onCancel && (
                <button type="button" class="btn" onClick={onCancel}>
                  Cancel
                </button>
              )}
              <button type="submit" class="btn btn-primary" disabled={creating || trimmed === ""}>
                {creating ? "Starting…" : "Create and start watching"}
              </button>
            </div>
          </form>
        )}
      </div>
    </main>
  );
}
