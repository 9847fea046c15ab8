// The words and rules of the claim account panel: the three levels of evidence, the claim's
// identity, the standing sentence, the reproducibility and currency boxes, where an input's bytes
// can be found and the cost line.
import type {
  Claim,
  Currency,
  EvidenceLevel,
  ExplanationAccounting,
  ExplanationInput,
  ProvenanceExplanation,
  Reachability,
  Reproducibility,
} from "../ipc/provenance";

export interface LevelVocabulary {
  level: EvidenceLevel;
  glyph: string;
  label: string;
  meaning: string;
  /** The border of the badge and the underline of the level's section head. */
  rule: string;
  /** What an empty section says. */
  empty: string;
}

export const LEVELS: LevelVocabulary[] = [
  {
    level: "RECORD",
    glyph: "▪",
    label: "RECORDED",
    meaning: "KELVORAN observed this or performed it. Nothing was reasoned.",
    rule: "1px solid",
    empty: "Nothing recorded.",
  },
  {
    level: "MEASUREMENT",
    glyph: "▭",
    label: "MEASURED",
    meaning: "A deterministic computation over inputs KELVORAN can name. A number, not an opinion about what the number means.",
    rule: "3px double",
    empty: "Nothing was measured. This claim did not need a measurement.",
  },
  {
    level: "DEDUCTION",
    glyph: "◇",
    label: "DEDUCED",
    meaning: "A deterministic rule applied to records and measurements. Repeatable, and still a deduction rather than an observation.",
    rule: "1px dashed",
    empty: "Nothing was deduced. This claim is not a deduction.",
  },
];

export function levelOf(level: EvidenceLevel): LevelVocabulary {
  return LEVELS.find((l) => l.level === level) ?? LEVELS[0];
}

/** The text a claim names its subject by, whatever its kind. */
export function claimValue(claim: Claim): string {
  switch (claim.kind) {
    case "RELATION":
    case "PRESERVATION":
      return claim.id;
    case "ANCHOR":
      return claim.content_hash;
    case "OCCURRENCE":
      return claim.snapshot_id;
  }
}

/** Shown after the kind: an anchor's first 12 characters of its hash, any other kind its id. */
export function claimIdentity(claim: Claim): string {
  return claim.kind === "ANCHOR" ? Array.from(claim.content_hash).slice(0, 12).join("") : claimValue(claim);
}

/** Two claims are the same claim when kind and identity agree. */
export function claimKey(claim: Claim): string {
  return `${claim.kind}\u0000${claimValue(claim)}`;
}

/** "Recorded as measured." and whether the evidence can still be checked. */
export function standingSentence(level: EvidenceLevel, reproducible: Reproducibility): string {
  const lead = `Recorded as ${levelOf(level).label.toLowerCase()}.`;
  return reproducible.state === "REPRODUCIBLE"
    ? `${lead} The evidence behind it can still be checked.`
    : `${lead} The evidence behind it can no longer be independently checked. That does not unmake it.`;
}

export interface Box {
  label: string;
  text: string;
  lines: string[];
}

export function reproducibilityBox(r: Reproducibility): Box {
  if (r.state === "REPRODUCIBLE") {
    return {
      label: "REPRODUCIBLE",
      text: "Every input verified against its own identity. KELVORAN can run this again and you can watch it.",
      lines: [],
    };
  }
  return {
    label: "NOT REPRODUCIBLE",
    text:
      "At least one input cannot be produced as the object this claim needs, so the work cannot be repeated now. " +
      "What was concluded is unchanged.",
    lines: r.because,
  };
}

export function currencyBox(c: Currency): Box {
  switch (c.state) {
    case "CURRENT":
      return { label: "CURRENT", text: `Reached by version ${c.version}, which is the version running now.`, lines: [] };
    case "SUPERSEDED":
      return {
        label: "SUPERSEDED",
        text:
          `Reached by version ${c.recorded}. Version ${c.current} is running now. This conclusion has not been ` +
          "rewritten, and it is not claimed to be what the current version would say.",
        lines: [],
      };
    case "UNRECORDED":
      return {
        label: "UNRECORDED",
        text: `No algorithm version was recorded with this claim. Version ${c.current} is running now; whether they agree is not established.`,
        lines: [],
      };
    case "NOT_VERSIONED":
      return {
        label: "NOT VERSIONED",
        text: "No algorithm produced this. It is a record of something KELVORAN observed, and there is no version of it to be superseded by.",
        lines: [],
      };
  }
}

export function reachText(r: Reachability): string {
  switch (r.kind) {
    case "OBJECT_STORE":
      return "KELVORAN holds a copy";
    case "ANALYSED_SOURCE":
      return `a file KELVORAN measured and does not own, ${r.described}`;
    case "NOWHERE":
      return "nothing KELVORAN knows of holds these bytes";
  }
}

/** An input's hash as the panel shows it: 12 characters and an ellipsis. */
export function inputHash(input: Pick<ExplanationInput, "content_hash">): string {
  return `${Array.from(input.content_hash).slice(0, 12).join("")}…`;
}

export function costLine(a: ExplanationAccounting): string {
  return (
    `${a.queries_performed} queries · ${a.objects_verified} objects verified · ` +
    `${a.bytes_hashed} bytes hashed · ${a.elapsed_ms} ms`
  );
}

/** A record's instant in the user's locale: year, short month, day, two-digit hour and minute. */
export { formatLedgerInstant as recordInstant } from "../storage/ledgerText";

export interface LevelSection {
  vocabulary: LevelVocabulary;
  count: number;
}

/** The three sections in order RECORD, MEASUREMENT, DEDUCTION with their counts. */
export function levelSections(e: Pick<ProvenanceExplanation, "records" | "measurements" | "deductions">): LevelSection[] {
  const counts = [e.records.length, e.measurements.length, e.deductions.length];
  return LEVELS.map((vocabulary, i) => ({ vocabulary, count: counts[i] }));
}

export function failureNotice(text: string): string {
  return `Could not account for this claim: ${text}`;
}
