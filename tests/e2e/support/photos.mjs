// Photograph-like JPEGs for flows and benchmarks that need a folder of real pictures: windows cut
// from one large fractal "plasma" landscape (ImageMagick), so every picture has real detail and
// distinct bytes, and a hundred of them take seconds rather than minutes to make.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

/**
 * `count` JPEGs of `width` × `height` (Buffers). The same `seed` gives the same pictures; a
 * different `tint` (a hue shift in percent, 100 is none) gives a recognisably edited version.
 */
export function makePhotos(count, { width = 1280, height = 800, seed = 7, tint = 100 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "kelvoran-photos-"));
  try {
    const base = join(dir, "base.mpc");
    const side = Math.ceil(Math.sqrt(count)) + 1;
    execFileSync("convert", [
      "-seed", String(seed), "-size", `${width + side * 37}x${height + side * 29}`, "plasma:fractal",
      "-blur", "0x1.5", "-modulate", `100,130,${tint}`, base,
    ]);
    const photos = [];
    for (let i = 0; i < count; i++) {
      const x = (i % side) * 37;
      const y = Math.floor(i / side) * 29;
      photos.push(
        execFileSync("convert", [base, "-crop", `${width}x${height}+${x}+${y}`, "+repage", "-strip", "-quality", "86", "jpg:-"], {
          maxBuffer: 64 * 1024 * 1024,
        }),
      );
    }
    return photos;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
