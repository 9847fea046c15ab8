import type { Millis } from "../ipc/types";
import type { Span } from "../shell/model";

export interface ReplayInputs {
  span: Span | null;
  timestamps: readonly Millis[];
  /** The playhead; null is live. */
  playhead: Millis | null;
  /** The shell's seek, which clamps into the span. */
  onSeek: (t: Millis) => void;
  reducedMotion: boolean;
}

export interface Replay {
  playing: boolean;
  speed: number;
  setSpeed: (speed: number) => void;
  play: () => void;
  pause: () => void;
  toggle: () => void;
  restart: () => void;
  /** The same as pause: scrubbing, stepping and picking stop replay. */
  interrupt: () => void;
  available: boolean;
}

// Placeholder until replay lands: never available.
export function useReplay(_inputs: ReplayInputs): Replay {
  const nothing = () => {};
  return { playing: false, speed: 1, setSpeed: nothing, play: nothing, pause: nothing, toggle: nothing, restart: nothing, interrupt: nothing, available: false };
}
