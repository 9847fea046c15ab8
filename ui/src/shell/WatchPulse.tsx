import type { WatchStatus } from "../ipc/types";

const WORDS: Record<string, string> = {
  RECORDING: "Recording",
  SCANNING: "Scanning",
  ERROR: "Error",
};

/** The watch indicator's word for a watcher state. */
export function pulseWord(state: string): string {
  return WORDS[state] ?? "Not watching";
}

/** A dot and a word: whether the selected project's folder is being watched right now. */
export function WatchPulse({ status }: { status: WatchStatus }) {
  const state = status.state in WORDS ? status.state.toLowerCase() : "idle";
  return (
    <div class={`watch-pulse pulse-${state}`} title={status.message ?? undefined} role="status">
      <span class="pulse-dot" aria-hidden="true" />
      <span class="pulse-word">{pulseWord(status.state)}</span>
    </div>
  );
}
