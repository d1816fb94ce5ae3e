// Account features the cloud API does not serve yet, behind one adapter.

export interface PublicShare {
  id: string;
  /** The link to copy: the share origin, "/c/" and the id. */
  url: string;
  title: string;
  author: string;
  game: string | null;
  map: string | null;
  createdAt: number;
  views: number;
  resolution: string;
  duration: number;
  videoUrl: string | null;
}

export interface AccountAdapter {
  publicShare(id: string): Promise<PublicShare | null>;
}

/** The adapter over Halvane Cloud, which serves no public share pages yet. */
export class CloudAccountAdapter implements AccountAdapter {
  async publicShare(_id: string): Promise<PublicShare | null> {
    return null;
  }
}
