import { useState } from "preact/hooks";

import { formatBytes } from "../format/format";
import type { ContainerReport, Fingerprint } from "./types";
import { fileStructureFacts, fingerprintRows, groupMetadata, metadataFlags } from "./vocabulary";

export interface EvidenceLensProps {
  container: ContainerReport;
  fingerprint: Fingerprint | null;
  byteSize: number;
}

/** How the file is built, what it claims about itself, and its fingerprints. Every value here comes
 * from outside bytes: it is text only, wrapped, and isolated from the direction of its neighbours. */
export function EvidenceLens({ container, fingerprint, byteSize }: EvidenceLensProps) {
  const [showPrints, setShowPrints] = useState(false);
  const facts = [{ term: "Size on disk", value: formatBytes(byteSize) }, ...fileStructureFacts(container)];
  const groups = groupMetadata(container.records ?? []);
  const flags = metadataFlags(container);
  const prints = fingerprintRows(fingerprint);
  return (
    <div class="evidence">
      <section class="evidence__block">
        <div class="label">File structure</div>
        <p class="evidence__note">Read from the container by walking its bytes. Facts about the file.</p>
        <dl class="evidence__facts">
          {facts.map((fact) => (
            <div class="evidence__fact" key={fact.term}>
              <dt>{fact.term}</dt>
              <dd class="mono">
                <bdi>{fact.value}</bdi>
              </dd>
            </div>
          ))}
        </dl>
        {container.truncated && (
          <p class="evidence__caveat">
            Only the head of this file was read. Anything beyond it is not described, and its absence here does not
            mean it is not there.
          </p>
        )}
        {(container.notes ?? []).map((note, i) => (
          <p class="evidence__caveat" key={i}>
            <bdi>{note}</bdi>
          </p>
        ))}
      </section>
      <section class="evidence__block">
        <div class="label">What the file claims</div>
        <p class="evidence__note">
          Metadata can be edited, copied between files, or stripped entirely. None of it is proof of where this image
          came from.
        </p>
        {groups.length === 0 ? (
          <p class="evidence__empty">
            This file carries no metadata KELVORAN recognises. That is common, most services strip it, and it is not
            itself a finding.
          </p>
        ) : (
          groups.map((group) => (
            <div class="evidence__group" key={group.name}>
              <div class="evidence__group-name">
                <bdi>{group.name}</bdi>
              </div>
              <dl class="evidence__facts">
                {group.records.map((record, i) => (
                  <div class="evidence__fact" key={i}>
                    <dt>
                      <bdi>{record.key}</bdi>
                    </dt>
                    <dd class="mono">
                      <bdi>{record.value}</bdi>
                    </dd>
                  </div>
                ))}
              </dl>
            </div>
          ))
        )}
        {flags.length > 0 && (
          <ul class="evidence__flags">
            {flags.map((flag) => (
              <li key={flag}>{flag}</li>
            ))}
          </ul>
        )}
      </section>
      <section class="evidence__block">
        <button
          type="button"
          class="evidence__toggle label"
          aria-expanded={showPrints}
          onClick={() => setShowPrints(!showPrints)}
        >
          Fingerprints <span class="mono">{showPrints ? "−" : "+"}</span>
        </button>
        <p class="evidence__note">Several ways of naming this image. No two fail the same way, which is why there are several.</p>
        {showPrints &&
          (prints.length === 0 ? (
            <p class="evidence__empty">The pixels of this image were never decoded, so it has no fingerprints.</p>
          ) : (
            <dl class="evidence__facts">
              {prints.map((row) => (
                <div class="evidence__fact" key={row.term}>
                  <dt>
                    {row.term}
                    {row.hint && <span class="evidence__hint">, {row.hint}</span>}
                  </dt>
                  <dd class="mono">{row.value}</dd>
                </div>
              ))}
            </dl>
          ))}
      </section>
    </div>
  );
}
