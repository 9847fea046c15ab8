import { useEffect } from "preact/hooks";

import { NOTICE_MS, type Notice } from "./notices";

/** Clears each notice 6 s after it appeared, unless a newer one has taken its place. */
export function useNoticeTimer(notice: Notice | null, expire: (notice: Notice) => void): void {
  useEffect(() => {
    if (notice === null) return;
    const timer = setTimeout(() => expire(notice), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);
}
