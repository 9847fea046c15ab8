import { describe, expect, it } from "vitest";

import { initialShellState, shellReducer } from "../shell/shellState";

describe("the top bar's Storage toggle", () => {
  it("turns storage on, closing archaeology, and off again", () => {
    const withArchaeology = { ...initialShellState, archaeologyOpen: true };
    const on = shellReducer(withArchaeology, { type: "toggleStorage" });
    expect(on).toMatchObject({ storageOpen: true, archaeologyOpen: false });
    const off = shellReducer(on, { type: "toggleStorage" });
    expect(off).toMatchObject({ storageOpen: false, archaeologyOpen: false });
  });

  it("is closed by Escape when nothing in front of it is open", () => {
    const on = shellReducer(initialShellState, { type: "toggleStorage" });
    expect(shellReducer(on, { type: "escape" }).storageOpen).toBe(false);
  });
});
