import { useStore } from "../page/context";
import {
  grantedLine,
  planName,
  refusalLine,
  retentionLine,
  shareLinksLine,
  storageFull,
  storageLine,
  storageUsed,
  streamingLine,
  type AccountPlan,
  type PlanLimit,
} from "../lib/account/plan";
import { Button, ProblemIcon } from "../ui/controls";

// The plan card of the Cloud and Account pages: the plan, its storage bar, its limits and the
// recorder's upload refusal.

export function PlanCard({ plan, refusal }: { plan: AccountPlan; refusal: PlanLimit | null }) {
  const store = useStore();
  const used = storageUsed(plan);
  const percent = Math.round(used * 100);
  const granted = grantedLine(plan);
  const full = storageFull(plan);
  return (
    <div className="plan-card" role="group" aria-label={planName(plan)}>
      <div className="plan-head">
        <b>{planName(plan)}</b>
        <Button size="sm" onClick={() => void store.cloud.openWebPage("/pricing")}>
          {plan.plan === "free" ? "See Plus" : "Manage plan"}
        </Button>
      </div>
      {granted ? <div className="setting-detail">{granted}</div> : null}
      <div className="plan-bar" role="img" aria-label={`${percent}% of cloud storage used`}>
        <span style={{ width: `${(used * 100).toFixed(2)}%` }} />
      </div>
      <div className="plan-stats">
        {full ? (
          <span className="plan-full">
            <ProblemIcon size={12} /> {`Cloud storage full · ${storageLine(plan)}`}
          </span>
        ) : (
          <span>{storageLine(plan)}</span>
        )}
        <span>{streamingLine(plan)}</span>
        <span>{shareLinksLine(plan)}</span>
      </div>
      <div className="setting-detail">{retentionLine(plan)}</div>
      {refusal ? (
        <div className="plan-refusal" role="status">
          <ProblemIcon size={12} /> {refusalLine(refusal)}
        </div>
      ) : null}
    </div>
  );
}
