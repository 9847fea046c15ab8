import { formatClock, formatDay } from "../format/format";
import type { Millis } from "../ipc/types";
import { REPLAY_SPEEDS } from "./replayMath";
import { replayKey } from "./transportText";
import "./transport.css";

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

function PlayIcon() {
  return (
    <svg class="transport-icon" width="8" height="9" viewBox="0 0 8 9" aria-hidden="true">
      <path d="M0 0 L8 4.5 L0 9 Z" fill="currentColor" />
    </svg>
  );
}

function PauseIcon() {
  return (
    <svg class="transport-icon" width="8" height="9" viewBox="0 0 8 9" aria-hidden="true">
      <rect x="0" y="0" width="2.5" height="9" fill="currentColor" />
      <rect x="5.5" y="0" width="2.5" height="9" fill="currentColor" />
    </svg>
  );
}

function RestartIcon() {
  return (
    <svg class="transport-icon" width="9" height="9" viewBox="0 0 9 9" aria-hidden="true">
      <rect x="0" y="0" width="1.5" height="9" fill="currentColor" />
      <path d="M9 0 L2 4.5 L9 9 Z" fill="currentColor" />
    </svg>
  );
}

/** Replay keys, speed, event steps, the moment shown and the way back to the present. */
export function TransportBar(props: TransportBarProps) {
  const { playhead, live, playing, speed, available, reducedMotion } = props;
  const key = replayKey(playing, available, reducedMotion);
  return (
    <div class="transport">
      <div class="transport-side">
        <button
          type="button"
          class={`transport-key transport-replay${playing ? " is-playing" : ""}`}
          aria-label={key.label}
          title={key.tooltip}
          disabled={key.disabled}
          onClick={props.onToggle}
        >
          {playing ? <PauseIcon /> : <PlayIcon />}
          <span>{key.text}</span>
        </button>
        <button
          type="button"
          class="transport-key transport-restart"
          aria-label="Restart"
          title="Return to the beginning of recorded history"
          disabled={!available}
          onClick={props.onRestart}
        >
          <RestartIcon />
          <span>Restart</span>
        </button>
        <div class="transport-speed" role="group" aria-label="Replay speed">
          {REPLAY_SPEEDS.map((n) => (
            <button
              type="button"
              key={n}
              class="transport-speed-key"
              aria-pressed={speed === n}
              disabled={!available}
              onClick={() => props.onSpeed(n)}
            >
              {`${n}×`}
            </button>
          ))}
        </div>
      </div>

      <div class="transport-middle">
        <button
          type="button"
          class="transport-key transport-step transport-step-back"
          aria-label="Previous event"
          title="Previous event"
          disabled={!props.canStepBack}
          onClick={props.onStepBack}
        >
          ←
        </button>
        <div class="transport-moment">
          <span class="transport-day">{formatDay(playhead)}</span>
          <span class="transport-clock">{formatClock(playhead)}</span>
        </div>
        <button
          type="button"
          class="transport-key transport-step transport-step-forward"
          aria-label="Next event"
          title="Next event"
          disabled={!props.canStepForward}
          onClick={props.onStepForward}
        >
          →
        </button>
      </div>

      <div class="transport-side transport-end">
        {live ? (
          <span class="transport-now">
            <span class="transport-now-dot" aria-hidden="true" />
            Now
          </span>
        ) : (
          <button type="button" class="transport-key transport-return" onClick={props.onReturnToNow}>
            Return to now
          </button>
        )}
      </div>
    </div>
  );
}
