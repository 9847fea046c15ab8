import { describe, expect, test } from "vitest";
import { formatDay } from "../format/format";
import type { TimelineEvent } from "../ipc/types";
import { eventsInWindow, footerTexts, headerText, showsTicks, tickShape, tickTooltip } from "./ticks";

const event = (id: string, timestamp: number): TimelineEvent => ({
  id,
  timestamp,
  event_type: "MODIFY",
  path: "art/logo.png",
  file_id: "f",
  snapshot_id: null,
  previous_snapshot_id: null,
});

describe("events in view", () => {
  test("both ends of the window count", () => {
    const events = [event("a", 99), event("b", 100), event("c", 150), event("d", 200), event("e", 201)];
    expect(eventsInWindow(events, { start: 100, end: 200 }).map((e) => e.id)).toEqual(["b", "c", "d"]);
  });

  test.each([
    [0, true],
    [900, true],
    [901, false],
  ])("%s events in view draw ticks: %s", (n, ticks) => {
    expect(showsTicks(n)).toBe(ticks);
  });
});

describe("ticks", () => {
  test("a tick reaches 15 above and below the event line; the selected one 26, wider and opaque", () => {
    expect(tickShape(false)).toEqual({ top: 81, bottom: 111, lineWidth: 1, square: 4, opacity: 0.72 });
    expect(tickShape(true)).toEqual({ top: 70, bottom: 122, lineWidth: 2, square: 6, opacity: 1 });
  });

  test("the tooltip is the clock with seconds, the type and the path, two spaces apart", () => {
    const t = new Date(2024, 0, 5, 9, 3, 7).getTime();
    expect(tickTooltip({ timestamp: t, event_type: "RENAME", path: "a b/c.png" })).toBe("09:03:07  RENAME  a b/c.png");
  });
});

describe("header and footer", () => {
  test.each([
    [false, 0, false, "Full history · 0 events"],
    [false, 1, false, "Full history · 1 event"],
    [true, 2, false, "Window · 2 events"],
    [true, 5000, true, "Window · 5000 events · density"],
    [false, 901, true, "Full history · 901 events · density"],
  ])("zoomed %s, %s events, density %s: %s", (zoomed, total, density, text) => {
    expect(headerText(zoomed, total, density)).toBe(text);
  });

  test("the footer reads the window's days, and Now when the whole history shows", () => {
    const window = { start: new Date(2024, 4, 1).getTime(), end: new Date(2024, 4, 3).getTime() };
    expect(footerTexts(window, true)).toEqual({ left: formatDay(window.start), right: "MAY 03 · zoomed" });
    expect(footerTexts(window, false)).toEqual({ left: "MAY 01", right: "Now" });
  });
});
