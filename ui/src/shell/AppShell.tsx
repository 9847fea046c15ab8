// Placeholder until the application shell lands: the product name while the shell is built.
export function AppShell() {
  return <main class="boot-screen">KELVORAN</main>;
}
