import { useEffect, useState } from "preact/hooks";

import type { WatchStatus } from "../ipc/types";
import { useReducedMotion } from "../timeline/useReducedMotion";
import { BREATH_FRAMES, breathPeriod, frameHold } from "./breath";

const WORDS: Record<string, string> = {
  RECORDING: "Recording",
  SCANNING: "Scanning",
  ERROR: "Error",
};

/** The watch indicator's word for a watcher state. */
export function pulseWord(state: string): string {
  return WORDS[state] ?? "Not watching";
}

/** The frame of the breath to show: steps on a timer, and stays on the first while `periodMs` is null. */
function useBreath(periodMs: number | null): number {
  const [frame, setFrame] = useState(0);
  useEffect(() => {
    setFrame(0);
    if (periodMs === null) return;
    const timer = setInterval(() => setFrame((f) => (f + 1) % BREATH_FRAMES.length), frameHold(periodMs));
    return () => clearInterval(timer);
  }, [periodMs]);
  return periodMs === null ? 0 : frame;
}

/** A dot and a word: whether the selected project's folder is being watched right now. */
export function WatchPulse({ status }: { status: WatchStatus }) {
  const state = status.state in WORDS ? status.state.toLowerCase() : "idle";
  const still = useReducedMotion();
  const frame = useBreath(still ? null : breathPeriod(status.state));
  return (
    <div class={`watch-pulse pulse-${state}`} title={status.message ?? undefined} role="status">
      <span
        class="pulse-dot"
        aria-hidden="true"
        data-breath={frame}
        style={{ "--breath": `${BREATH_FRAMES[frame] * 100}%` }}
      />
      <span class="pulse-word">{pulseWord(status.state)}</span>
    </div>
  );
}
