import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { browserFrameClock, ReplayController, type ReplayInputs } from "./replayController";
import { replayAvailable } from "./replayMath";

export type { ReplayInputs } from "./replayController";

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

/** Replay of the recorded span; the loop reads the latest inputs, so renders never restart it. */
export function useReplay(inputs: ReplayInputs): Replay {
  const latest = useRef(inputs);
  latest.current = inputs;
  const [playing, setPlaying] = useState(false);
  const [speed, setSpeedShown] = useState(1);
  const controller = useMemo(() => new ReplayController(() => latest.current, browserFrameClock, setPlaying), []);

  useEffect(() => controller.dispose, [controller]);
  const spanGone = inputs.span === null;
  useEffect(controller.sync, [controller, spanGone, inputs.reducedMotion]);

  return useMemo(
    () => ({
      playing,
      speed,
      setSpeed: (next: number) => {
        controller.setSpeed(next);
        setSpeedShown(controller.speed);
      },
      play: controller.play,
      pause: controller.pause,
      toggle: controller.toggle,
      restart: controller.restart,
      interrupt: controller.interrupt,
      available: replayAvailable(inputs.span, inputs.timestamps),
    }),
    [controller, playing, speed, inputs.span, inputs.timestamps],
  );
}
