import { describe, expect, test } from "vitest";

import type { ContainerReport, Fingerprint, SurveyFinding } from "./types";
import {
  custodyBadge,
  fileStructureFacts,
  fingerprintRows,
  gradeModifier,
  groupMetadata,
  progressLine,
  revealsOf,
  shelfLine,
  surveyNotice,
  transformLabel,
} from "./vocabulary";

const container = (overrides: Partial<ContainerReport>): ContainerReport => ({
  format_label: "PNG",
  byte_size: 10,
  width: null,
  height: null,
  bit_depth: null,
  colour_model: null,
  declared_alpha: null,
  interlaced: null,
  animated: false,
  frame_count: null,
  compression: null,
  jpeg_quantisation: null,
  icc_profile: null,
  has_xmp: false,
  has_iptc: false,
  has_exif: false,
  has_gps: false,
  embedded_thumbnail: false,
  records: [],
  notes: [],
  truncated: false,
  ...overrides,
});

const finding = (hypotheses: [string, string, string][]): SurveyFinding =>
  ({
    report: { hypotheses: hypotheses.map(([kind, grade, headline]) => ({ kind, grade, headline })) },
  }) as unknown as SurveyFinding;

describe("vocabulary", () => {
  test.each([
    ["INFERRED", "inferred"],
    [null, "unknown"],
    ["FACT", "fact"],
  ])("grade %s becomes the modifier %s", (grade, modifier) => expect(gradeModifier(grade)).toBe(modifier));

  test("labels come from the kind, else the headline", () => {
    expect(transformLabel("COLOUR_ADJUSTED", "x")).toBe("Colour transformed");
    expect(transformLabel("SOMETHING_NEW", "Its own headline")).toBe("Its own headline");
    expect(transformLabel("constructor", "Headline")).toBe("Headline");
  });

  test("reveals are unique by label, first grade kept, UNKNOWN left out", () => {
    const rows = revealsOf([
      finding([
        ["RESIZED", "INFERRED", "a"],
        ["CROPPED", "UNKNOWN", "b"],
      ]),
      finding([
        ["RESIZED", "POSSIBLE", "c"],
        ["NEW_KIND", "POSSIBLE", "Resized"],
        ["CROPPED", "POSSIBLE", "d"],
      ]),
    ]);
    expect(rows).toEqual([
      { label: "Resized", grade: "INFERRED" },
      { label: "Cropped", grade: "POSSIBLE" },
    ]);
  });

  test("shelf lines and badges", () => {
    expect(shelfLine({ width: null, height: null, format: null })).toBe("? x ? · ?");
    expect(shelfLine({ width: 640, height: 480, format: "PNG" })).toBe("640 x 480 · PNG");
    expect(custodyBadge("ARCHIVED")).toBe("KEPT");
    expect(custodyBadge("ANALYSED")).toBe("READ ONLY");
  });

  test("progress before the first event and the survey notices", () => {
    expect(progressLine(null)).toEqual({ phase: "STARTING", counts: "0 files seen · 0 examined · 0 B read", current: null });
    expect(surveyNotice(1, 0)).toBe("Nothing in 1 folder connects to this image.");
    expect(surveyNotice(2, 0)).toBe("Nothing in 2 folders connects to this image.");
    expect(surveyNotice(2, 1)).toBe("1 candidate found.");
    expect(surveyNotice(2, 3)).toBe("3 candidates found.");
  });

  test("file-structure facts in order, absent ones left out", () => {
    const facts = fileStructureFacts(
      container({
        format_label: "JPEG",
        width: 640,
        height: 480,
        colour_model: "YCbCr",
        bit_depth: 8,
        interlaced: false,
        jpeg_quantisation: { estimated_quality: null, subsampling: "4:2:0", luminance_sum: 512 },
      }),
    );
    expect(facts.map((f) => `${f.term}=${f.value}`)).toEqual([
      "Format=JPEG",
      "Dimensions=640 x 480",
      "Aspect ratio=1.333",
      "Colour model=YCbCr",
      "Bit depth=8",
      "Interlaced=no",
      "Compression quality=not recoverable, this encoder ships its own tables",
      "Chroma subsampling=4:2:0",
      "Quantisation table sum=512",
    ]);
    expect(fileStructureFacts(container({ animated: true, frame_count: null })).at(-1)).toEqual({
      term: "Frames",
      value: "animated",
    });
  });

  test("metadata groups: listed ones in order, the rest by name", () => {
    const groups = groupMetadata([
      { group: "XMP", key: "a", value: "1" },
      { group: "ZETA", key: "b", value: "2" },
      { group: "EXIF", key: "c", value: "3" },
      { group: "ALPHA", key: "d", value: "4" },
      { group: "XMP", key: "e", value: "5" },
    ]);
    expect(groups.map((g) => g.name)).toEqual(["EXIF", "XMP", "ALPHA", "ZETA"]);
    expect(groups[1].records.map((r) => r.key)).toEqual(["a", "e"]);
  });

  test("fingerprint rows, with the greyscale note below 2.5 only", () => {
    const print: Fingerprint = {
      ahash: "00",
      dhash: "11",
      phash: "",
      mean_luminance: 127.46,
      chroma_spread: 2.4,
      edge_density: 0.1234,
      transparent_fraction: 0,
    };
    const rows = fingerprintRows(print);
    expect(rows.map((r) => r.term)).toEqual(["Difference hash", "Average hash", "Mean luminance", "Colour spread", "Edge density"]);
    expect(rows[3].value).toBe("2.40, effectively greyscale");
    expect(fingerprintRows({ ...print, chroma_spread: 2.5 })[3].value).toBe("2.50");
    expect(rows[4].value).toBe("12.3% of the frame");
    expect(fingerprintRows({ ...print, ahash: "", dhash: "" })).toEqual([]);
    expect(fingerprintRows(null)).toEqual([]);
  });
});
