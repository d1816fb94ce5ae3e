// Declarations of the records that cross the wire: each record is declared once, as a schema
// value, and its TypeScript type is read from that value (`Infer`). The interface types its
// reads with the types; the contract tests hold the recorder's own output against the values.
// A null where the declaration says "absent or a value" (`optional`) is a fault, as is an absent
// member that is `nullable`. A member the declaration does not name is skipped when a value is
// read (`decode`), as every reader of these records does, so that a newer recorder's added member
// leaves its records readable here; the contract tests read exactly (`decodeExact`), so that
// nothing the recorder writes goes undeclared.

export interface Issue {
  path: string;
  message: string;
  /** Set on a member the declaration does not name: a fault only to an exact reading. */
  undeclared?: true;
}

export interface Schema<T> {
  /** A short description of what is admitted, for fault texts: "string", "Session", "one of a|b". */
  readonly describe: string;
  check(value: unknown, path: string, issues: Issue[]): void;
  /** Never set: carries the type. */
  readonly __type?: T;
}

export type Infer<S> = S extends Schema<infer T> ? T : never;

/** A member that may be left out; when present it holds a value of the inner schema. */
export interface Optional<T> {
  readonly optional: true;
  readonly inner: Schema<T>;
}

export type Member = Schema<unknown> | Optional<unknown>;
export type Shape = { readonly [key: string]: Member };

type OptionalKeys<S extends Shape> = { [K in keyof S]: S[K] extends Optional<unknown> ? K : never }[keyof S];
type RequiredKeys<S extends Shape> = Exclude<keyof S, OptionalKeys<S>>;
type MemberType<M> = M extends Optional<infer T> ? T : M extends Schema<infer T> ? T : never;
type Flat<T> = { [K in keyof T]: T[K] } & {};

/** The object type of a shape: required members, then the optional ones. */
export type ShapeType<S extends Shape> = Flat<
  { [K in RequiredKeys<S>]: MemberType<S[K]> } & { [K in OptionalKeys<S>]?: MemberType<S[K]> }
>;

export interface RecordSchema<S extends Shape> extends Schema<ShapeType<S>> {
  readonly name: string;
  readonly shape: S;
}

type TaggedType<V extends { readonly [tag: string]: Shape }> = {
  [K in keyof V & string]: Flat<{ type: K } & ShapeType<V[K]>>;
}[keyof V & string];

export interface TaggedSchema<V extends { readonly [tag: string]: Shape }> extends Schema<TaggedType<V>> {
  readonly name: string;
  readonly variants: V;
  readonly tags: readonly (keyof V & string)[];
}

/** The one variant of a tagged type with the given tag. */
export type Variant<T extends { type: string }, K extends T["type"]> = Extract<T, { type: K }>;

function kindOf(value: unknown): string {
  if (value === null) return "null";
  if (value === undefined) return "nothing";
  if (Array.isArray(value)) return "a list";
  return typeof value === "object" ? "an object" : `${typeof value} ${JSON.stringify(value)}`;
}

function scalar<T>(describe: string, admits: (v: unknown) => boolean): Schema<T> {
  return {
    describe,
    check(value, path, issues) {
      if (!admits(value)) issues.push({ path, message: `expected ${describe}, got ${kindOf(value)}` });
    },
  };
}

export const string: Schema<string> = scalar("string", (v) => typeof v === "string");
export const number: Schema<number> = scalar("number", (v) => typeof v === "number" && Number.isFinite(v));
export const integer: Schema<number> = scalar("integer", (v) => typeof v === "number" && Number.isSafeInteger(v));
export const boolean: Schema<boolean> = scalar("boolean", (v) => typeof v === "boolean");

export function literal<const L extends string | number | boolean>(value: L): Schema<L> {
  return scalar(JSON.stringify(value), (v) => v === value);
}

/** One of a fixed set of names (a unit enumeration). */
export function oneOf<const L extends readonly string[]>(...names: L): Schema<L[number]> & { readonly names: L } {
  const set = new Set<unknown>(names);
  return { ...scalar<L[number]>(`one of ${names.join("|")}`, (v) => set.has(v)), names };
}

export function nullable<T>(inner: Schema<T>): Schema<T | null> {
  return {
    describe: `${inner.describe} or null`,
    check(value, path, issues) {
      if (value !== null) inner.check(value, path, issues);
    },
  };
}

export function optional<T>(inner: Schema<T>): Optional<T> {
  return { optional: true, inner };
}

export function array<T>(item: Schema<T>): Schema<T[]> {
  return {
    describe: `list of ${item.describe}`,
    check(value, path, issues) {
      if (!Array.isArray(value)) {
        issues.push({ path, message: `expected a list of ${item.describe}, got ${kindOf(value)}` });
        return;
      }
      value.forEach((v, i) => item.check(v, `${path}[${i}]`, issues));
    },
  };
}

/** An object used as a map from text keys to values of one schema. */
export function dict<T>(item: Schema<T>): Schema<Record<string, T>> {
  return {
    describe: `map of ${item.describe}`,
    check(value, path, issues) {
      if (!isObject(value)) {
        issues.push({ path, message: `expected a map of ${item.describe}, got ${kindOf(value)}` });
        return;
      }
      for (const [k, v] of Object.entries(value)) item.check(v, `${path}.${k}`, issues);
    },
  };
}

/**
 * Any of the given schemas (untagged); the first that admits the value wins, else the first that
 * admits it but for members it does not name (which only an exact reading then refuses).
 */
export function anyOf<const S extends readonly Schema<unknown>[]>(...options: S): Schema<Infer<S[number]>> {
  const describe = options.map((o) => o.describe).join(" or ");
  return {
    describe,
    check(value, path, issues) {
      let loose: Issue[] | null = null;
      for (const o of options) {
        const found: Issue[] = [];
        o.check(value, path, found);
        if (found.length === 0) return;
        if (loose === null && found.every((i) => i.undeclared === true)) loose = found;
      }
      if (loose !== null) issues.push(...loose);
      else issues.push({ path, message: `expected ${describe}, got ${kindOf(value)}` });
    },
  };
}

/**
 * A member whose contents the interface never reads: admitted as it comes and carried along
 * whole. `why` says so in the declaration; T is the type the interface gives it, if any.
 */
export function opaque<T = unknown>(why: string): Schema<T> {
  return { describe: `anything (${why})`, check() {} };
}

/** A schema declared later in its file, or one that holds itself. */
export function lazy<T>(get: () => Schema<T>): Schema<T> {
  return {
    get describe() {
      return get().describe;
    },
    check(value, path, issues) {
      get().check(value, path, issues);
    },
  };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function checkMembers(name: string, shape: Shape, value: Record<string, unknown>, path: string, issues: Issue[], skip?: string) {
  for (const [key, member] of Object.entries(shape)) {
    const at = `${path}.${key}`;
    if ("optional" in member) {
      if (key in value && value[key] !== undefined) member.inner.check(value[key], at, issues);
    } else if (!(key in value)) {
      issues.push({ path: at, message: `missing from ${name}` });
    } else {
      member.check(value[key], at, issues);
    }
  }
  for (const key of Object.keys(value))
    if (key !== skip && !(key in shape)) issues.push({ path: `${path}.${key}`, message: `${name} declares no member ${key}`, undeclared: true });
}

/** A record with the given members; nothing else is admitted. */
export function record<const S extends Shape>(name: string, shape: S): RecordSchema<S> {
  return {
    describe: name,
    name,
    shape,
    check(value, path, issues) {
      if (!isObject(value)) {
        issues.push({ path, message: `expected ${name}, got ${kindOf(value)}` });
        return;
      }
      checkMembers(name, shape, value, path, issues);
    },
  };
}

/** One of several variants told apart by their `type` member; each variant lists its other members. */
export function tagged<const V extends { readonly [tag: string]: Shape }>(name: string, variants: V): TaggedSchema<V> {
  const tags = Object.keys(variants) as (keyof V & string)[];
  return {
    describe: name,
    name,
    variants,
    tags,
    check(value, path, issues) {
      if (!isObject(value)) {
        issues.push({ path, message: `expected ${name}, got ${kindOf(value)}` });
        return;
      }
      const tag = value.type;
      if (typeof tag !== "string" || !Object.hasOwn(variants, tag)) {
        issues.push({ path: `${path}.type`, message: `${name} has no variant ${JSON.stringify(tag)}` });
        return;
      }
      checkMembers(`${name} ${tag}`, variants[tag]!, value, path, issues, "type");
    },
  };
}

/** No members at all: a unit variant. */
export const unit = {} as const satisfies Shape;

export type Decoded<T> = { ok: true; value: T } | { ok: false; issues: Issue[] };

/** Holds a value against a schema, members it does not name skipped: the value typed, or every fault found in it. */
export function decode<T>(schema: Schema<T>, value: unknown, path = "$"): Decoded<T> {
  const issues: Issue[] = [];
  schema.check(value, path, issues);
  const faults = issues.filter((i) => i.undeclared !== true);
  return faults.length === 0 ? { ok: true, value: value as T } : { ok: false, issues: faults };
}

/** As `decode`, and a member the declaration does not name is a fault too: for the contract tests. */
export function decodeExact<T>(schema: Schema<T>, value: unknown, path = "$"): Decoded<T> {
  const issues: Issue[] = [];
  schema.check(value, path, issues);
  return issues.length === 0 ? { ok: true, value: value as T } : { ok: false, issues };
}

/** The faults of a value as lines of text, for a failing test's message. */
export function describeIssues(issues: readonly Issue[]): string {
  return issues.map((i) => `${i.path}: ${i.message}`).join("\n");
}
