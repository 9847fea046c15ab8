// The words and rules the archaeology view and its lenses share: grade styling, transformation
// labels, the shelf's lines, what the image reveals, and the evidence lens's facts.
import { formatBytes } from "../format/format";
import type { ArtifactView, SurveyProgress } from "../ipc/types";
import type { ContainerReport, Fingerprint, GradeName, MetadataRecord, SurveyFinding } from "./types";

/** A grade as a style modifier: "inferred"; an absent grade is "unknown". */
export function gradeModifier(grade: string | null | undefined): string {
  return grade ? grade.toLowerCase() : "unknown";
}

const TRANSFORM_LABELS: Record<string, string> = {
  IDENTICAL: "Identical",
  REENCODED: "Re-encoded",
  RESIZED: "Resized",
  CROPPED: "Cropped",
  ROTATED: "Rotated",
  FLIPPED: "Flipped",
  GREYSCALE: "Converted to greyscale",
  BRIGHTNESS_ADJUSTED: "Brightness adjusted",
  CONTRAST_ADJUSTED: "Contrast adjusted",
  SATURATION_ADJUSTED: "Saturation adjusted",
  COLOUR_ADJUSTED: "Colour transformed",
  TRANSPARENCY_CHANGED: "Transparency changed",
  BORDER_ADDED: "Border or canvas added",
  PARTIAL_CONTENT: "Partial content match",
};

/** The label of a transformation kind, or the hypothesis's own headline for a kind not listed. */
export function transformLabel(kind: string, headline: string): string {
  return Object.prototype.hasOwnProperty.call(TRANSFORM_LABELS, kind) ? TRANSFORM_LABELS[kind] : headline;
}

export interface RevealRow {
  label: string;
  grade: GradeName;
}

/** Every hypothesis of every finding, UNKNOWN ones left out, one row per label in first-seen order. */
export function revealsOf(findings: SurveyFinding[]): RevealRow[] {
  const rows: RevealRow[] = [];
  const seen = new Set<string>();
  for (const finding of findings) {
    for (const h of finding.report?.hypotheses ?? []) {
      if (h.grade === "UNKNOWN") continue;
      const label = transformLabel(h.kind, h.headline);
      if (seen.has(label)) continue;
      seen.add(label);
      rows.push({ label, grade: h.grade });
    }
  }
  return rows;
}

export function custodyBadge(custody: string): string {
  return custody === "ARCHIVED" ? "KEPT" : "READ ONLY";
}

export function custodyFact(custody: string): string {
  return custody === "ARCHIVED" ? "KELVORAN holds a copy of these bytes" : "measured only, the bytes were not retained";
}

/** "640 x 480 · PNG", with "?" for whatever is missing. */
export function shelfLine(view: Pick<ArtifactView, "width" | "height" | "format">): string {
  const side = (v: number | null) => (v === null || v === undefined ? "?" : String(v));
  return `${side(view.width)} x ${side(view.height)} · ${view.format ?? "?"}`;
}

export function progressLine(progress: SurveyProgress | null): { phase: string; counts: string; current: string | null } {
  const seen = progress?.files_seen ?? 0;
  const examined = progress?.files_fingerprinted ?? 0;
  return {
    phase: progress?.phase ?? "STARTING",
    counts: `${seen} files seen · ${examined} examined · ${formatBytes(progress?.bytes_read ?? 0)} read`,
    current: progress?.current ?? null,
  };
}

export function surveyNotice(folderCount: number, findingCount: number): string {
  if (findingCount === 0) return `Nothing in ${folderCount} folder${folderCount === 1 ? "" : "s"} connects to this image.`;
  return `${findingCount} candidate${findingCount === 1 ? "" : "s"} found.`;
}

export interface Fact {
  term: string;
  value: string;
}

/** The file-structure facts of a container report, in order; absent or empty values left out. */
export function fileStructureFacts(c: ContainerReport): Fact[] {
  const facts: Fact[] = [];
  const add = (term: string, value: string | null | undefined) => {
    if (value !== null && value !== undefined && value !== "") facts.push({ term, value });
  };
  add("Format", c.format_label);
  if (c.width !== null && c.width !== undefined && c.height !== null && c.height !== undefined) {
    add("Dimensions", `${c.width} x ${c.height}`);
    if (c.height > 0) add("Aspect ratio", (Math.round((c.width / c.height) * 1000) / 1000).toFixed(3));
  }
  add("Colour model", c.colour_model);
  add("Bit depth", c.bit_depth === null || c.bit_depth === undefined ? null : String(c.bit_depth));
  if (c.declared_alpha !== null && c.declared_alpha !== undefined) add("Alpha channel", c.declared_alpha ? "present" : "absent");
  if (c.interlaced !== null && c.interlaced !== undefined) add("Interlaced", c.interlaced ? "yes" : "no");
  if (c.animated) add("Frames", c.frame_count === null || c.frame_count === undefined ? "animated" : `${c.frame_count} frames`);
  add("Compression", c.compression);
  add("Colour profile", c.icc_profile);
  const q = c.jpeg_quantisation;
  if (q) {
    add(
      "Compression quality",
      q.estimated_quality === null || q.estimated_quality === undefined
        ? "not recoverable, this encoder ships its own tables"
        : `consistent with quality ${q.estimated_quality}`,
    );
    add("Chroma subsampling", q.subsampling);
    add("Quantisation table sum", String(q.luminance_sum));
  }
  return facts;
}

const GROUP_ORDER = ["EXIF", "EXIF THUMBNAIL", "XMP", "PNG TEXT", "JFIF", "GIF", "PNG", "LOCATION"];

export interface MetadataGroup {
  name: string;
  records: MetadataRecord[];
}

/** Records by group, record order kept; listed groups in their order, then the others by name. */
export function groupMetadata(records: MetadataRecord[]): MetadataGroup[] {
  const groups = new Map<string, MetadataRecord[]>();
  for (const record of records) {
    const list = groups.get(record.group);
    if (list) list.push(record);
    else groups.set(record.group, [record]);
  }
  const rank = (name: string) => {
    const i = GROUP_ORDER.indexOf(name);
    return i < 0 ? GROUP_ORDER.length : i;
  };
  return [...groups.entries()]
    .map(([name, list]) => ({ name, records: list }))
    .sort((a, b) => rank(a.name) - rank(b.name) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

export function metadataFlags(c: ContainerReport): string[] {
  const flags: string[] = [];
  if (c.has_exif) flags.push("EXIF present");
  if (c.has_xmp) flags.push("XMP present");
  if (c.has_iptc) flags.push("IPTC present");
  if (c.has_gps) flags.push("Location data present");
  if (c.embedded_thumbnail) flags.push("Embedded thumbnail, a smaller copy of an earlier state");
  return flags;
}

export interface FingerprintRow {
  term: string;
  hint?: string;
  value: string;
}

/** The fingerprint block's rows; an image never measured has none. */
export function fingerprintRows(f: Fingerprint | null | undefined): FingerprintRow[] {
  if (!f) return [];
  const rows: FingerprintRow[] = [];
  if (f.dhash) rows.push({ term: "Difference hash", hint: "survives rescaling and tone changes", value: f.dhash });
  if (f.phash) rows.push({ term: "Perceptual hash", hint: "survives rescaling, tone and noise", value: f.phash });
  if (f.ahash) rows.push({ term: "Average hash", hint: "survives rescaling only", value: f.ahash });
  if (!f.dhash && !f.phash && !f.ahash) return rows;
  rows.push({ term: "Mean luminance", value: `${f.mean_luminance.toFixed(1)} / 255` });
  rows.push({
    term: "Colour spread",
    value: `${f.chroma_spread.toFixed(2)}${f.chroma_spread < 2.5 ? ", effectively greyscale" : ""}`,
  });
  rows.push({ term: "Edge density", value: `${(f.edge_density * 100).toFixed(1)}% of the frame` });
  if (f.transparent_fraction > 0) {
    rows.push({ term: "Transparent pixels", value: `${(f.transparent_fraction * 100).toFixed(1)}%` });
  }
  return rows;
}
