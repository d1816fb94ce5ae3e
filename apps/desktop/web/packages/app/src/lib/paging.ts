// Reading a paged listing whole, for the store's full loads of the recorder's and the account's
// library. A listing that never ends (a cursor that comes back, a server that always names a
// next page) stops at a cap with an error instead of asking for ever.

/** The most pages one listing is read to: a thousand pages of 500 clips is more than any library holds. */
export const MAX_PAGES = 1_000;

/** Every item of a paged listing, page after page until one names no next cursor. */
export async function allPages<T>(
  what: string,
  page: (cursor: string | null) => Promise<{ items: readonly T[]; nextCursor: string | null }>,
  maxPages = MAX_PAGES,
): Promise<T[]> {
  const all: T[] = [];
  let cursor: string | null = null;
  for (let read = 0; read < maxPages; read += 1) {
    const { items, nextCursor } = await page(cursor);
    all.push(...items);
    if (!nextCursor) return all;
    cursor = nextCursor;
  }
  throw new Error(`the list of ${what} went on past ${maxPages} pages`);
}
