import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { useHost } from "../page/context";
import { Button } from "../ui/controls";

// Picks a folder: the system dialog where the folder is on this machine and the shell has one,
// else a typed path.

export interface FolderPickProps {
  trigger: (open: () => void) => ReactNode;
  title: string;
  defaultPath?: string;
  placeholder: string;
  inputLabel: string;
  submitLabel?: string;
  local: boolean;
  onPick: (path: string) => void;
  openOnMount?: boolean;
  onCancel?: () => void;
}

export function FolderPick({ trigger, title, defaultPath, placeholder, inputLabel, submitLabel = "Save", local, onPick, openOnMount = false, onCancel }: FolderPickProps) {
  const host = useHost();
  const [typing, setTyping] = useState(false);
  const [text, setText] = useState("");
  const fieldId = useId();
  const opened = useRef(false);
  const latest = useRef({ onPick, onCancel });
  latest.current = { onPick, onCancel };

  const open = () => {
    const pick = local ? host.pickFolder : null;
    if (!pick) {
      setText(defaultPath ?? "");
      setTyping(true);
      return;
    }
    pick(defaultPath ? { title, defaultPath } : { title }).then(
      (path) => {
        if (path) latest.current.onPick(path);
        else latest.current.onCancel?.();
      },
      () => {
        setText(defaultPath ?? "");
        setTyping(true);
      },
    );
  };

  useEffect(() => {
    if (openOnMount && !opened.current) {
      opened.current = true;
      open();
    }
    // Opens once, as soon as it shows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (!typing) return <>{trigger(open)}</>;
  const submit = () => {
    const path = text.trim();
    setTyping(false);
    // An empty path picks nothing: the same as Cancel.
    if (path) latest.current.onPick(path);
    else latest.current.onCancel?.();
  };
  return (
    <form
      className="folder-form"
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
    >
      <label htmlFor={fieldId} className="sr-only">
        {inputLabel}
      </label>
      <input id={fieldId} className="field" autoFocus placeholder={placeholder} aria-label={inputLabel} value={text} onChange={(e) => setText(e.target.value)} />
      <Button variant="primary" size="sm" type="submit">
        {submitLabel}
      </Button>
      <Button
        variant="quiet"
        size="sm"
        onClick={() => {
          setTyping(false);
          latest.current.onCancel?.();
        }}
      >
        Cancel
      </Button>
    </form>
  );
}
