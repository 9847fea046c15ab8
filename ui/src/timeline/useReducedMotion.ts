// Placeholder until the reduced-motion watch lands.
export function useReducedMotion(): boolean {
  return false;
}
