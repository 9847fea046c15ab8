import { useCallback, useEffect, useRef, useState } from "preact/hooks";

/** A scrolling element's view: its offset and its content box. */
export interface ScrollView {
  top: number;
  width: number;
  height: number;
}

/**
 * Follows a scrolling element's offset and size; the element may be swapped for another at any
 * render. While hidden it keeps the last view. The offset is read again on every resize too: an
 * element shown again after being hidden may come back at another offset without a scroll event.
 */
export function useScrollView(fallback: ScrollView) {
  const [view, setView] = useState(fallback);
  const detach = useRef<(() => void) | null>(null);
  const observed = useRef<HTMLElement | null>(null);
  const ref = useCallback((el: HTMLElement | null) => {
    if (!el || el === observed.current) return;
    detach.current?.();
    observed.current = el;
    const read = () => {
      // A hidden element measures nothing: what was built for its view stays, ready to show.
      if (observed.current !== el || (el.clientWidth === 0 && el.clientHeight === 0)) return;
      const next = { top: el.scrollTop, width: el.clientWidth, height: el.clientHeight };
      setView((v) => (v.top === next.top && v.width === next.width && v.height === next.height ? v : next));
    };
    const resizes = new ResizeObserver(read);
    resizes.observe(el);
    el.addEventListener("scroll", read, { passive: true });
    detach.current = () => {
      resizes.disconnect();
      el.removeEventListener("scroll", read);
    };
    read();
  }, []);
  useEffect(() => () => detach.current?.(), []);
  return [ref, view] as const;
}
