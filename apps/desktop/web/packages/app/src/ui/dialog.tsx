import { createContext, useContext, useId, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Button, IconButton } from "./controls";
import { focusables } from "./focus";
import { exitOptions, playExit, prefersReducedMotion } from "./motion";

export type DialogSize = "sm" | "md" | "lg";

interface Layer {
  depth: number;
  panel: HTMLElement;
  order: number;
}

// One stack per window, shared by every dialog.
const stack: Layer[] = [];
let opened = 0;
let locks = 0;
let savedOverflow = "";

function topLayer(): Layer | undefined {
  return stack.reduce<Layer | undefined>((top, l) => (!top || l.depth > top.depth || (l.depth === top.depth && l.order > top.order) ? l : top), undefined);
}

function initialFocus(panel: HTMLElement): HTMLElement {
  const marked = panel.querySelector<HTMLElement>("[data-autofocus], [autofocus]");
  if (marked) return marked;
  const body = panel.querySelector("[data-dialog-body]");
  if (!body) return panel;
  const foot = panel.querySelector("[data-dialog-foot]");
  return focusables(body)[0] ?? (foot ? focusables(foot)[0] : undefined) ?? panel;
}

const DepthContext = createContext(0);

/** How many dialogs the calling component sits in: 0 on a page. */
export const useDialogDepth = (): number => useContext(DepthContext);

export function Dialog({
  label,
  title,
  subject,
  size,
  variant = "default",
  note,
  footer,
  dismiss = "scrim",
  onClose,
  style,
  children,
}: {
  label?: string;
  title?: ReactNode;
  subject?: ReactNode;
  size?: DialogSize;
  variant?: "default" | "confirm";
  note?: ReactNode;
  footer?: ReactNode;
  dismiss?: "scrim" | "explicit";
  onClose: () => void;
  style?: CSSProperties;
  children?: ReactNode;
}) {
  const depth = useContext(DepthContext) + 1;
  const panelRef = useRef<HTMLDivElement>(null);
  const scrimRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const titleId = useId();

  useLayoutEffect(() => {
    const panel = panelRef.current!;
    const scrim = scrimRef.current!;
    const layer: Layer = { depth, panel, order: ++opened };
    stack.push(layer);
    if (locks++ === 0) {
      savedOverflow = document.body.style.overflow;
      document.body.style.overflow = "hidden";
    }
    const active = document.activeElement;
    const opener = active && active !== document.body ? (active as HTMLElement) : null;
    if (topLayer() === layer) initialFocus(panel).focus({ preventScroll: true });

    const onKey = (e: KeyboardEvent) => {
      if (topLayer() !== layer) return;
      if (document.activeElement?.closest("[data-floating]")) return;
      if (e.key === "Escape") {
        e.stopPropagation();
        closeRef.current();
        return;
      }
      if (e.key !== "Tab") return;
      const items = focusables(panel);
      if (items.length === 0) {
        e.preventDefault();
        panel.focus();
        return;
      }
      const first = items[0]!;
      const last = items[items.length - 1]!;
      const now = document.activeElement;
      if (!panel.contains(now)) {
        e.preventDefault();
        (e.shiftKey ? last : first).focus();
      } else if (e.shiftKey && (now === first || now === panel)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && now === last) {
        e.preventDefault();
        first.focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      stack.splice(stack.indexOf(layer), 1);
      if (--locks === 0) document.body.style.overflow = savedOverflow;
      const reduced = prefersReducedMotion();
      playExit(scrim, (ghost) => {
        const ghostPanel = ghost.firstElementChild as HTMLElement | null;
        const options = exitOptions(scrim, "--dialog-out", 120);
        const out = [ghost.animate([{ opacity: 1 }, { opacity: 0 }], options)];
        if (ghostPanel)
          out.push(
            ghostPanel.animate(
              reduced ? [{ opacity: 1 }, { opacity: 0 }] : [{ opacity: 1, transform: "none" }, { opacity: 0, transform: "translateY(4px) scale(0.97)" }],
              options,
            ),
          );
        return out;
      });
      const top = topLayer();
      if (opener && opener.isConnected && (!top || top.panel.contains(opener))) opener.focus({ preventScroll: true });
      else if (top) initialFocus(top.panel).focus({ preventScroll: true });
    };
  }, [depth]);

  const name = label ?? (typeof title === "string" ? (typeof subject === "string" ? `${title} · ${subject}` : title) : undefined);
  return createPortal(
    <DepthContext.Provider value={depth}>
      <div
        ref={scrimRef}
        className="scrim"
        data-dialog-scrim=""
        onPointerDown={(e) => {
          if (e.target === e.currentTarget && dismiss === "scrim") closeRef.current();
        }}
      >
        <div
          ref={panelRef}
          className="dialog"
          role="dialog"
          aria-modal="true"
          aria-label={name}
          tabIndex={-1}
          data-size={size}
          data-variant={variant}
          style={style}
        >
          {title !== undefined ? (
            <>
              <header className="dialog-head">
                <h2 id={titleId}>
                  {title}
                  {subject ? <span className="subject">{subject}</span> : null}
                </h2>
                <IconButton icon="close" size={14} label="Close" data-dialog-close="" onClick={() => closeRef.current()} />
              </header>
              <div className="dialog-body" data-dialog-body="">
                {children}
              </div>
              {footer || note ? (
                <footer className="dialog-foot" data-dialog-foot="">
                  {note ? <span className="note">{note}</span> : null}
                  <span className="buttons">{footer}</span>
                </footer>
              ) : null}
            </>
          ) : (
            children
          )}
        </div>
      </div>
    </DepthContext.Provider>,
    document.body,
  );
}

export function ConfirmDialog({
  title,
  subject,
  confirm,
  cancel = "Cancel",
  danger = false,
  typeToConfirm,
  options,
  busy = false,
  onConfirm,
  onClose,
  children,
}: {
  title: string;
  subject?: string;
  confirm: string;
  cancel?: string;
  danger?: boolean;
  typeToConfirm?: string;
  options?: ReactNode;
  busy?: boolean;
  onConfirm: () => void;
  onClose: () => void;
  children?: ReactNode;
}) {
  const [typed, setTyped] = useState("");
  const fieldId = useId();
  const confirmed = typeToConfirm === undefined || typed.trim().toLowerCase() === typeToConfirm.toLowerCase();
  return (
    <Dialog
      title={title}
      subject={subject}
      size="sm"
      variant="confirm"
      dismiss="explicit"
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose} disabled={busy}>
            {cancel}
          </Button>
          <Button variant={danger ? "danger" : "primary"} disabled={busy || !confirmed} onClick={onConfirm}>
            {confirm}
          </Button>
        </>
      }
    >
      {children ? <p>{children}</p> : null}
      {options}
      {typeToConfirm !== undefined ? (
        <div className="confirm-field">
          <label htmlFor={fieldId}>
            Type <b>{typeToConfirm}</b> to confirm
          </label>
          <input
            id={fieldId}
            className="field"
            autoComplete="off"
            spellCheck={false}
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && confirmed && !busy) onConfirm();
            }}
          />
        </div>
      ) : null}
    </Dialog>
  );
}
