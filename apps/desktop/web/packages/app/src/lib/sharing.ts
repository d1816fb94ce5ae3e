// The sharing defaults' choices and the file names exports get.

export const FILE_NAME_TEMPLATES = ["{game} {title} {date}", "{title} {date}", "{date} {game} {title}"] as const;

export function fileNameFrom(template: string, values: { game: string; title: string; date: string }, container: string): string {
  const filled = template.replaceAll("{game}", values.game).replaceAll("{title}", values.title).replaceAll("{date}", values.date);
  return `${filled.replace(/\s+/g, " ").trim()}.${container}`;
}
