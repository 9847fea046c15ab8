// The replay loop: animates the playhead across the recorded span, one search and one seek per
// frame. It reads its inputs through a getter so a new render never restarts it; a speed change
// takes effect on the next frame.

import type { Millis } from "../ipc/types";
import type { Span } from "../shell/model";
import { replayAvailable, replayFrame, replayStartPoint } from "./replayMath";

export interface ReplayInputs {
  span: Span | null;
  timestamps: readonly Millis[];
  /** The playhead; null is live. */
  playhead: Millis | null;
  /** The shell's seek, which clamps into the span. */
  onSeek: (t: Millis) => void;
  reducedMotion: boolean;
}

/** Animation frames: the browser's in the page, a hand-driven clock in tests. */
export interface FrameClock {
  now(): number;
  request(callback: (time: number) => void): number;
  cancel(id: number): void;
}

export const browserFrameClock: FrameClock = {
  now: () => performance.now(),
  request: (callback) => requestAnimationFrame(callback),
  cancel: (id) => cancelAnimationFrame(id),
};

export class ReplayController {
  private playingNow = false;
  private speedNow = 1;
  private position: Millis = 0;
  private previousFrame = 0;
  private pending: number | null = null;

  constructor(
    private readonly inputs: () => ReplayInputs,
    private readonly clock: FrameClock,
    private readonly onPlayingChange: (playing: boolean) => void,
  ) {}

  get playing(): boolean {
    return this.playingNow;
  }

  get speed(): number {
    return this.speedNow;
  }

  available(): boolean {
    const { span, timestamps } = this.inputs();
    return replayAvailable(span, timestamps);
  }

  readonly setSpeed = (speed: number): void => {
    if (speed > 0 && Number.isFinite(speed)) this.speedNow = speed;
  };

  readonly play = (): void => {
    const { span, playhead, reducedMotion, onSeek } = this.inputs();
    if (span === null || reducedMotion || !this.available()) return;
    this.startFrom(replayStartPoint(span, playhead), onSeek);
  };

  readonly pause = (): void => {
    this.cancelFrame();
    this.setPlaying(false);
  };

  readonly interrupt = (): void => this.pause();

  readonly toggle = (): void => (this.playingNow ? this.pause() : this.play());

  readonly restart = (): void => {
    const { span, reducedMotion, onSeek } = this.inputs();
    if (span === null) return;
    if (reducedMotion || !this.available()) {
      this.pause();
      onSeek(span.start);
      return;
    }
    this.startFrom(span.start, onSeek);
  };

  /** Stops when what replay needs has gone (the span, or motion). Called after every render. */
  readonly sync = (): void => {
    if (!this.playingNow) return;
    const { span, reducedMotion } = this.inputs();
    if (span === null || reducedMotion) this.pause();
  };

  readonly dispose = (): void => {
    this.cancelFrame();
    this.playingNow = false;
  };

  private startFrom(start: Millis, onSeek: (t: Millis) => void): void {
    this.cancelFrame();
    this.position = start;
    onSeek(start);
    this.previousFrame = this.clock.now();
    this.setPlaying(true);
    this.pending = this.clock.request(this.frame);
  }

  private readonly frame = (time: number): void => {
    this.pending = null;
    if (!this.playingNow) return;
    const { span, timestamps, onSeek } = this.inputs();
    if (span === null) {
      this.pause();
      return;
    }
    const elapsed = time - this.previousFrame;
    this.previousFrame = time;
    const step = replayFrame({ position: this.position, span, timestamps, speed: this.speedNow, elapsed });
    this.position = step.position;
    // The playhead is a whole millisecond; the loop keeps its exact position, so a short span
    // still moves on at a fraction of a millisecond per frame.
    onSeek(Math.round(step.position));
    if (step.finished) {
      this.setPlaying(false);
      return;
    }
    this.pending = this.clock.request(this.frame);
  };

  private cancelFrame(): void {
    if (this.pending !== null) this.clock.cancel(this.pending);
    this.pending = null;
  }

  private setPlaying(playing: boolean): void {
    if (this.playingNow === playing) return;
    this.playingNow = playing;
    this.onPlayingChange(playing);
  }
}
