// What the replay key says, by state.

export const REDUCED_MOTION_TOOLTIP =
  "Replay animation is off because your system asks for reduced motion. Scrubbing and stepping still work.";

export interface ReplayKey {
  text: "Replay" | "Pause";
  label: string;
  tooltip: string;
  disabled: boolean;
}

export function replayKey(playing: boolean, available: boolean, reducedMotion: boolean): ReplayKey {
  return {
    text: playing ? "Pause" : "Replay",
    label: playing ? "Pause replay" : "Play replay",
    tooltip: reducedMotion ? REDUCED_MOTION_TOOLTIP : playing ? "Pause replay" : "Replay the project's history",
    disabled: !available || reducedMotion,
  };
}
