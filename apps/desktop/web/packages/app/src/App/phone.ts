import { useEffect, useState } from "react";

// Whether the viewport is phone-wide, where the live page becomes the phone remote.

export const PHONE_QUERY = "(max-width: 480px)";

export function usePhone(): boolean {
  const [phone, setPhone] = useState(() => typeof matchMedia === "function" && matchMedia(PHONE_QUERY).matches);
  useEffect(() => {
    if (typeof matchMedia !== "function") return;
    const query = matchMedia(PHONE_QUERY);
    const changed = () => setPhone(query.matches);
    changed();
    query.addEventListener("change", changed);
    return () => query.removeEventListener("change", changed);
  }, []);
  return phone;
}
