// Bringing a part of a panel into sight: a section that opens below the fold of its scrolling
// body (a restore plan, a confirmation) is scrolled to, so an action never seems to do nothing.

/** The nearest ancestor that scrolls vertically, or null. */
export function scrollingAncestor(element: Element): HTMLElement | null {
  for (let node = element.parentElement; node !== null; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return null;
}

/**
 * The scroll offset that shows the span [top, bottom) (offsets inside the scrolled content) in a
 * viewport of `height` now scrolled to `current`: unchanged when it is already whole in sight,
 * else the least movement that shows it, its top first when it is taller than the viewport.
 */
export function revealOffset(current: number, height: number, top: number, bottom: number): number {
  if (top >= current && bottom <= current + height) return current;
  if (bottom - top > height || top < current) return Math.max(0, top);
  return Math.max(0, bottom - height);
}

const prefersReducedMotion = (): boolean =>
  typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

/**
 * Scrolls the element's scrolling ancestor (and only that one: panels hide their overflow, and
 * scrollIntoView would shift those too) so the element is whole in sight.
 */
export function revealInScroller(element: Element | null): void {
  if (element === null) return;
  const scroller = scrollingAncestor(element);
  if (scroller === null) return;
  const box = element.getBoundingClientRect();
  const frame = scroller.getBoundingClientRect();
  const top = box.top - frame.top + scroller.scrollTop;
  const target = revealOffset(scroller.scrollTop, scroller.clientHeight, top, top + box.height);
  if (target !== scroller.scrollTop) {
    scroller.scrollTo({ top: target, behavior: prefersReducedMotion() ? "auto" : "smooth" });
  }
}
