import { useEffect, useRef, useState } from "preact/hooks";

import { formatLocalInstant } from "../format/format";
import { preserveContinuityPath, releasePreservation } from "../ipc/client";
import type { ContinuityReport } from "../ipc/continuity";
import { errorMessage } from "../ipc/errors";
import type { Completeness, ListedPreservation } from "../ipc/preservation";
import {
  keepLabel,
  memberNote,
  memberStamp,
  PRESERVE_TEXTS,
  preservationSummary,
  quotedRelationLine,
  sourceLine,
  withdrawalWarning,
} from "./preserveVocabulary";

export interface PreserveRouteProps {
  /** The route's content hashes in route order. */
  nodes: string[];
  report: Pick<ContinuityReport, "subject_hash" | "unavailable_evidence">;
  /** The preservations that already hold at least one of the route's nodes. */
  existing: ListedPreservation[];
  onChanged: () => void;
  onNotice: (text: string) => void;
}

function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

/** Keeping a route's content identities: a decision about storage, never evidence of origin. */
export function PreserveRoute({ nodes, report, existing, onChanged, onNotice }: PreserveRouteProps) {
  const [saving, setSaving] = useState(false);
  const [completeness, setCompleteness] = useState<Completeness>("AVAILABLE_MEMBERS");
  const mounted = useMounted();
  const unavailable = report.unavailable_evidence.map((u) => u.content_hash);

  const keep = async () => {
    setSaving(true);
    try {
      const result = await preserveContinuityPath({ nodes, subject_hash: report.subject_hash }, null, completeness);
      if (result.kind === "INCOMPLETE") {
        onNotice(result.statement);
      } else {
        onNotice(preservationSummary(result.members.length, result.secured, result.unavailable));
        onChanged();
      }
    } catch (reason) {
      onNotice(`Nothing was preserved: ${errorMessage(reason)}`);
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  return (
    <div class="preserve">
      {existing.map((entry) => (
        <KeptPreservation key={entry.set.id} entry={entry} onChanged={onChanged} onNotice={onNotice} />
      ))}
      <label class="preserve__complete">
        <input
          type="checkbox"
          checked={completeness === "REQUIRE_COMPLETE_PATH"}
          onChange={(e) =>
            setCompleteness((e.currentTarget as HTMLInputElement).checked ? "REQUIRE_COMPLETE_PATH" : "AVAILABLE_MEMBERS")
          }
        />
        {PRESERVE_TEXTS.requireComplete}
      </label>
      <button type="button" class="preserve__keep" disabled={saving} onClick={() => void keep()}>
        {saving ? PRESERVE_TEXTS.keeping : keepLabel(nodes, unavailable)}
      </button>
      <p class="preserve__caveat">{PRESERVE_TEXTS.keepCaveat}</p>
    </div>
  );
}

interface KeptProps {
  entry: ListedPreservation;
  onChanged: () => void;
  onNotice: (text: string) => void;
}

/** One preservation that already holds content of the route, with its withdrawal. */
export function KeptPreservation({ entry, onChanged, onNotice }: KeptProps) {
  const [evidenceShown, setEvidenceShown] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const mounted = useMounted();
  const { set, members } = entry;
  const warning = withdrawalWarning(members);

  const withdraw = async () => {
    try {
      await releasePreservation(set.id);
      onNotice(PRESERVE_TEXTS.withdrawn);
      onChanged();
    } catch (reason) {
      onNotice(`Could not withdraw: ${errorMessage(reason)}`);
    } finally {
      if (mounted.current) setConfirming(false);
    }
  };

  return (
    <article class="kept" data-set={set.id}>
      <div class="kept__head">
        <span class="kept__stamp">{PRESERVE_TEXTS.stamp}</span>
        <span class="kept__when">{formatLocalInstant(set.created_at)}</span>
      </div>
      <p class="kept__summary">{preservationSummary(members.length, entry.secured, entry.unavailable)}</p>
      <p class="kept__meaning">{PRESERVE_TEXTS.meaning}</p>
      <ul class="kept__members">
        {members.map((member) => {
          const note = memberNote(member);
          return (
            <li key={member.content_hash} class="kept__member">
              <span class={member.status === "SECURED" ? "kept__member-stamp" : "kept__member-stamp kept__member-stamp--gone"}>
                {memberStamp(member.status)}
              </span>
              <span class="mono">{member.content_hash.slice(0, 12)}</span>
              {note && <span class="kept__note">{note}</span>}
            </li>
          );
        })}
      </ul>
      <button type="button" class="evidence__toggle kept__toggle" aria-expanded={evidenceShown} onClick={() => setEvidenceShown((s) => !s)}>
        {evidenceShown ? "Hide why you chose this" : "Show why you chose this"}
      </button>
      {evidenceShown && (
        <div class="kept__why">
          <p>{sourceLine(set)}</p>
          <p class="kept__caveat">{PRESERVE_TEXTS.evidenceCaveat}</p>
          {set.evidence.length === 0 ? (
            <p>{PRESERVE_TEXTS.noEvidence}</p>
          ) : (
            <ol class="kept__quotes">
              {set.evidence.map((relation, i) => (
                <li key={i}>
                  <span class="kept__quote-stamp">{PRESERVE_TEXTS.quotedStamp}</span>
                  <p>{quotedRelationLine(relation)}</p>
                </li>
              ))}
            </ol>
          )}
        </div>
      )}
      {confirming ? (
        <div class="kept__confirm">
          {warning && <p class="kept__warning">{warning}</p>}
          <div class="kept__actions">
            <button type="button" class="kept__button kept__button--withdraw" onClick={() => void withdraw()}>
              Withdraw this preservation
            </button>
            <button type="button" class="kept__button" onClick={() => setConfirming(false)}>
              Cancel
            </button>
          </div>
        </div>
      ) : (
        <button type="button" class="kept__button" onClick={() => setConfirming(true)}>
          Withdraw
        </button>
      )}
    </article>
  );
}
