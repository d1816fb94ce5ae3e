import { useEffect, useState } from "react";

// The screen's device pixel ratio, followed when the window moves between screens or the page
// zoom changes.

const ratioNow = () => (typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1);

export function useDevicePixelRatio(): number {
  const [ratio, setRatio] = useState(ratioNow);
  useEffect(() => {
    if (typeof matchMedia !== "function") return;
    let query: MediaQueryList | null = null;
    const watch = () => {
      const now = ratioNow();
      setRatio(now);
      query?.removeEventListener("change", watch);
      query = matchMedia(`(resolution: ${now}dppx)`);
      query.addEventListener("change", watch);
    };
    watch();
    return () => query?.removeEventListener("change", watch);
  }, []);
  return ratio;
}
