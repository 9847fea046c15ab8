import type { Millis } from "../ipc/types";

export interface TransportBarProps {
  /** The effective playhead. */
  playhead: Millis;
  live: boolean;
  playing: boolean;
  speed: number;
  available: boolean;
  reducedMotion: boolean;
  onToggle: () => void;
  onRestart: () => void;
  onSpeed: (speed: number) => void;
  onReturnToNow: () => void;
  onStepBack: () => void;
  onStepForward: () => void;
  canStepBack: boolean;
  canStepForward: boolean;
}

// Placeholder until the transport lands.
export function TransportBar(_props: TransportBarProps) {
  return <div class="transport" />;
}
