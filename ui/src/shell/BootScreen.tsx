import "./BootScreen.css";

/** Before the boot loads have answered: the wordmark alone. */
export function BootScreen() {
  return (
    <main class="boot-screen" aria-busy="true">
      KELVORAN
    </main>
  );
}

/** A boot load failed: nothing else is tried. */
export function FatalScreen({ message }: { message: string }) {
  return (
    <main class="fatal-screen" role="alert">
      <div class="label">KELVORAN could not start</div>
      <p class="fatal-text selectable">{message}</p>
    </main>
  );
}
