import { useMemo, useState } from "preact/hooks";
import type { Millis, ProjectRelationships, Relationship } from "../ipc/types";
import {
  GRADE_NOTES,
  LISTED_GRADES,
  type Grade,
  type GradeFilter,
  gradeCounts,
  kindText,
  nodeName,
  relationGroups,
  relationInstant,
  relationsHeading,
  touches,
} from "./relations";
import "./relations.css";

export interface RelationsGraphProps {
  relationships: ProjectRelationships;
  selectedFileId: string | null;
  onSelectFile: (fileId: string) => void;
  onSeek: (t: Millis) => void;
}

const gradeClass = (grade: string) => `grade-${grade.toLowerCase()}`;

function Strand({ r, selectedFileId, onSelectFile, onSeek }: { r: Relationship } & Omit<RelationsGraphProps, "relationships">) {
  const line = <span class={`strand-line ${gradeClass(r.grade)}`} aria-hidden="true" />;
  return (
    <li class={touches(r, selectedFileId) ? "strand strand-selected" : "strand"}>
      <div class="strand-row">
        <button type="button" class="strand-node" title={r.from_label} onClick={() => onSelectFile(r.from_file_id)}>
          {nodeName(r.from_label)}
        </button>
        {line}
        <span class="strand-kind label">{kindText(r.kind)}</span>
        {line}
        <button type="button" class="strand-node" title={r.to_label} onClick={() => onSelectFile(r.to_file_id)}>
          {nodeName(r.to_label)}
        </button>
        <button type="button" class="strand-at mono" title="Travel to this moment" onClick={() => onSeek(r.at)}>
          {relationInstant(r.at)}
        </button>
      </div>
      <div class="strand-detail selectable">{r.detail}</div>
    </li>
  );
}

/** The RELATIONS lens: how files are connected, grouped by how each connection is known. */
export function RelationsGraph({ relationships, selectedFileId, onSelectFile, onSeek }: RelationsGraphProps) {
  const [filter, setFilter] = useState<GradeFilter>("ALL");
  const [selectedOnly, setSelectedOnly] = useState(false);
  const all = relationships.relationships;
  const counts = useMemo(() => gradeCounts(all), [all]);
  const groups = useMemo(
    () => relationGroups(all, filter, selectedOnly, selectedFileId),
    [all, filter, selectedOnly, selectedFileId],
  );

  if (all.length === 0) {
    return (
      <section class="stage relations relations-empty">
        <div class="relations-empty-line">No provable relationships yet</div>
        <div class="relations-empty-hint">
          Renames, duplicated content and files created close together will appear here as they happen, each labelled
          with how it is known.
        </div>
      </section>
    );
  }

  const filterButton = (value: GradeFilter, text: string, title?: string, disabled = false) => (
    <button
      type="button"
      key={value}
      class="btn relations-filter"
      aria-pressed={filter === value}
      title={title}
      disabled={disabled}
      onClick={() => setFilter(value)}
    >
      {text}
    </button>
  );

  return (
    <section class="stage relations">
      <header class="relations-header">
        <span class="relations-heading mono">{relationsHeading(all.length)}</span>
        <div class="relations-filters" role="group" aria-label="Filter by evidence">
          {filterButton("ALL", "All")}
          {LISTED_GRADES.map((g) => filterButton(g, `${g} ${counts[g]}`, GRADE_NOTES[g], counts[g] === 0))}
        </div>
        {selectedFileId !== null && (
          <button
            type="button"
            class="btn relations-selected-only"
            aria-pressed={selectedOnly}
            onClick={() => setSelectedOnly(!selectedOnly)}
          >
            Selected file only
          </button>
        )}
      </header>
      <div class="relations-body">
        {groups.map((group) => (
          <section class="relations-group" key={group.grade}>
            <header class="relations-group-header">
              <span class={`strand-line relations-sample ${gradeClass(group.grade)}`} aria-hidden="true" />
              <span class="relations-grade mono">{group.grade}</span>
              <span class="relations-note">{GRADE_NOTES[group.grade as Grade]}</span>
            </header>
            <ul class="relations-strands">
              {group.relationships.map((r, i) => (
                <Strand key={`${r.kind}:${r.from_file_id}:${r.to_file_id}:${r.at}:${i}`} r={r} selectedFileId={selectedFileId} onSelectFile={onSelectFile} onSeek={onSeek} />
              ))}
            </ul>
          </section>
        ))}
        {relationships.truncated && (
          <p class="relations-truncated">
            Some relationships are not listed. The view is capped to stay readable, not because nothing else exists.
          </p>
        )}
      </div>
    </section>
  );
}
