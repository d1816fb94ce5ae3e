import type { Toast } from "../state/state";
import { Button, ProblemIcon } from "./controls";

export function Toasts({ toasts, onDismiss }: { toasts: readonly Toast[]; onDismiss: (id: number) => void }) {
  return (
    <div className="toasts" role="status" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className="toast" data-tone={t.tone}>
          {t.tone === "problem" ? <ProblemIcon /> : null}
          <div className="text">
            <span className="title">{t.title}</span>
            {t.detail ? <span className="detail">{t.detail}</span> : null}
          </div>
          {t.meta ? <span className="meta tabular">{t.meta}</span> : null}
          {t.action ? (
            <Button
              variant="tonal"
              size="xs"
              hint={t.action.hint}
              onClick={() => {
                t.action!.run();
                onDismiss(t.id);
              }}
            >
              {t.action.label}
            </Button>
          ) : null}
        </div>
      ))}
    </div>
  );
}
