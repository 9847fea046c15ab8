import { describe, expect, test } from "vitest";
import type { Span } from "../shell/model";
import { type FrameClock, ReplayController, type ReplayInputs } from "./replayController";

/** A frame clock driven by hand: `frame(t)` runs the pending frame at screen time t. */
class HandClock implements FrameClock {
  time = 0;
  private next = 1;
  private callbacks = new Map<number, (time: number) => void>();
  now = () => this.time;
  request = (cb: (time: number) => void) => {
    const id = this.next++;
    this.callbacks.set(id, cb);
    return id;
  };
  cancel = (id: number) => void this.callbacks.delete(id);
  get pending() {
    return this.callbacks.size;
  }
  frame(time: number) {
    this.time = time;
    const waiting = [...this.callbacks.values()];
    this.callbacks.clear();
    for (const cb of waiting) cb(time);
  }
}

function rig(span: Span | null, timestamps: number[], playhead: number | null = null, reducedMotion = false) {
  const clock = new HandClock();
  const seeks: number[] = [];
  const changes: boolean[] = [];
  const inputs: ReplayInputs = {
    span,
    timestamps,
    playhead,
    reducedMotion,
    onSeek: (t) => {
      seeks.push(t);
      inputs.playhead = t; // the shell's seek, within the span here
    },
  };
  const replay = new ReplayController(() => inputs, clock, (p) => changes.push(p));
  /** Frames every `step` ms of screen time until replay stops or `limit` frames have run. */
  const run = (step = 16, limit = 10_000) => {
    for (let i = 0; i < limit && replay.playing; i++) clock.frame(clock.time + step);
  };
  return { clock, seeks, changes, inputs, replay, run };
}

const span = { start: 100_000, end: 122_000 };
const stamps = Array.from({ length: 221 }, (_, i) => 100_000 + i * 100);

describe("replay", () => {
  test("play from live seeks the span's start at once and plays to the end, where it stops", () => {
    const r = rig(span, stamps);
    r.replay.play();
    expect(r.seeks).toEqual([100_000]);
    expect(r.replay.playing).toBe(true);
    r.run();
    expect(r.replay.playing).toBe(false);
    expect(r.seeks.at(-1)).toBe(122_000);
    expect(r.changes).toEqual([true, false]);
    expect(r.clock.pending).toBe(0);
    // 22 s of screen time at speed 1, give or take a frame.
    expect(r.clock.time).toBeGreaterThanOrEqual(22_000);
    expect(r.clock.time).toBeLessThanOrEqual(22_016);
    // Positions only grow.
    expect(r.seeks.every((t, i) => i === 0 || t >= r.seeks[i - 1])).toBe(true);
  });

  test.each([
    ["at the end starts again from the beginning", 122_000, 100_000],
    ["within 1 ms of the end too", 121_999, 100_000],
    ["in the middle starts there", 111_000, 111_000],
  ])("play with the playhead %s", (_what, playhead, start) => {
    const r = rig(span, stamps, playhead);
    r.replay.play();
    expect(r.seeks[0]).toBe(start);
  });

  test("a page paused for seconds advances by 64 ms of screen time on the next frame", () => {
    const r = rig(span, stamps);
    r.replay.play();
    r.clock.frame(16);
    r.clock.frame(8_016);
    expect(r.seeks.slice(1)).toEqual([100_016, 100_080]);
  });

  test("events 10 minutes apart: each silence is crossed at once, arriving 250 ms of screen time before the event", () => {
    const tenMinutes = 600_000;
    const events = [0, 1, 2, 3, 4, 5].map((i) => 1_000_000 + i * tenMinutes);
    const r = rig({ start: events[0], end: events[5] }, events);
    r.replay.play();
    r.run();
    const rate = (5 * tenMinutes) / 22_000;
    for (const event of events.slice(1)) {
      const arrival = r.seeks.find((t) => t > event - 900 * rate);
      expect(Math.abs(arrival! - (event - 250 * rate))).toBeLessThanOrEqual(0.5);
    }
    // Five silences of 250 ms each, and a frame or two to land: far less than 22 s.
    expect(r.clock.time).toBeLessThan(1_400);
    expect(r.seeks.at(-1)).toBe(events[5]);
  });

  test("the playhead is sought in whole milliseconds, and a short span still moves on", () => {
    // 100 ms of history over 22 s: 0.07 ms of history per frame; events close enough that no
    // silence is skipped.
    const r = rig({ start: 5000, end: 5100 }, Array.from({ length: 51 }, (_, i) => 5000 + 2 * i));
    r.replay.play();
    for (let i = 1; i <= 40; i++) r.clock.frame(i * 16);
    expect(r.seeks.every(Number.isInteger)).toBe(true);
    expect(r.seeks.at(-1)).toBe(Math.round(5000 + (40 * 16 * 100) / 22_000));
    expect(r.replay.playing).toBe(true);
  });

  test("a speed change takes effect on the next frame without restarting", () => {
    const r = rig(span, stamps);
    r.replay.play();
    r.clock.frame(16);
    r.replay.setSpeed(4);
    r.clock.frame(32);
    expect(r.seeks).toEqual([100_000, 100_016, 100_080]);
    expect(r.replay.speed).toBe(4);
  });

  test("pause cancels the pending frame and keeps the playhead where it is", () => {
    const r = rig(span, stamps);
    r.replay.play();
    r.clock.frame(16);
    r.replay.pause();
    expect(r.clock.pending).toBe(0);
    expect(r.replay.playing).toBe(false);
    r.clock.frame(32);
    expect(r.seeks).toEqual([100_000, 100_016]);
    // Playing again carries on from there.
    r.replay.toggle();
    expect(r.seeks.at(-1)).toBe(100_016);
  });

  test("interrupt is the same as pause", () => {
    const r = rig(span, stamps);
    r.replay.toggle();
    r.replay.interrupt();
    expect(r.replay.playing).toBe(false);
    expect(r.clock.pending).toBe(0);
  });

  test("replay stops when the span disappears", () => {
    const r = rig(span, stamps);
    r.replay.play();
    r.inputs.span = null;
    r.replay.sync();
    expect(r.replay.playing).toBe(false);
    expect(r.clock.pending).toBe(0);
  });

  test("a frame that finds the span gone stops without seeking", () => {
    const r = rig(span, stamps);
    r.replay.play();
    r.inputs.span = null;
    r.clock.frame(16);
    expect(r.replay.playing).toBe(false);
    expect(r.seeks).toEqual([100_000]);
  });

  test("teardown cancels the pending frame", () => {
    const r = rig(span, stamps);
    r.replay.play();
    r.replay.dispose();
    expect(r.clock.pending).toBe(0);
  });

  test("restart seeks the start and plays from there", () => {
    const r = rig(span, stamps, 115_000);
    r.replay.restart();
    expect(r.seeks).toEqual([100_000]);
    expect(r.replay.playing).toBe(true);
    r.clock.frame(16);
    expect(r.seeks.at(-1)).toBe(100_016);
  });

  describe("with reduced motion", () => {
    test("play does nothing", () => {
      const r = rig(span, stamps, null, true);
      r.replay.play();
      r.replay.toggle();
      expect(r.seeks).toEqual([]);
      expect(r.replay.playing).toBe(false);
    });

    test("restart only jumps to the beginning", () => {
      const r = rig(span, stamps, 115_000, true);
      r.replay.restart();
      expect(r.seeks).toEqual([100_000]);
      expect(r.replay.playing).toBe(false);
      expect(r.clock.pending).toBe(0);
    });

    test("turning it on while playing stops replay", () => {
      const r = rig(span, stamps);
      r.replay.play();
      r.inputs.reducedMotion = true;
      r.replay.sync();
      expect(r.replay.playing).toBe(false);
    });
  });

  test.each([
    ["no history", null, []],
    ["a span of one event", { start: 5000, end: 5000 }, [5000]],
  ])("with %s replay is not available and play does nothing", (_what, s, ts) => {
    const r = rig(s, ts);
    expect(r.replay.available()).toBe(false);
    r.replay.play();
    expect(r.seeks).toEqual([]);
    expect(r.replay.playing).toBe(false);
  });
});
