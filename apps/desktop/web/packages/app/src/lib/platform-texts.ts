import type { GpuInfo, ScreenCapture } from "@halvane/protocol";
import type { Platform } from "../host/host";

// The texts that name the system the interface runs on, its programs and its parts: one table,
// chosen by the host's platform. Windows keeps the words the interface was written with.

/** Example folders of the folder fields, where the system's dialog can't be used. */
export interface FolderExamples {
  /** Where this PC keeps its recordings. */
  recordings: string;
  /** Where a storage box keeps what it is sent. */
  storageBox: string;
  /** A folder on another drive. */
  anotherDrive: string;
}

export interface PlatformTexts {
  /** The system by name, as in "{system} doesn't let Halvane write to …". */
  system: string;
  /** The screen and window capture the recorder uses, as the Diagnostics check names it. */
  screenCapture: (how: ScreenCapture | null | undefined) => string;
  /** The folder menu's entry that shows a folder in the system's file manager. */
  openFolder: string;
  /** The startup setting that starts Halvane with the user's session. */
  startAtLogin: string;
  startAtLoginFailed: string;
  stopStartAtLoginFailed: string;
  readStartAtLoginFailed: string;
  /** The name of the modifier key the keyboards of this system mark with its logo. */
  superKey: string;
  /** The line under "Add a game…": what the program dialog asks for. */
  pickGame: string;
  /** A program as its file name is typed, in "like {example}". */
  programExample: string;
  folderExamples: FolderExamples;
  /** The graphics vendors' driver pages for this system; a vendor without one gets no link. */
  driverPages: Partial<Record<GpuInfo["vendor"], string>>;
  /** Where the public share page says Halvane runs. */
  freeFor: string;
}

const LINUX_CAPTURE: Record<ScreenCapture, string> = { x11: "X11 screen capture", screenCastPortal: "Screen cast portal" };

export const PLATFORM_TEXTS: Record<Platform, PlatformTexts> = {
  windows: {
    system: "Windows",
    screenCapture: () => "Windows Graphics Capture",
    openFolder: "Open in Explorer",
    startAtLogin: "Start with Windows",
    startAtLoginFailed: "Couldn't make Halvane start with Windows",
    stopStartAtLoginFailed: "Couldn't stop Halvane starting with Windows",
    readStartAtLoginFailed: "Couldn't read Start with Windows",
    superKey: "Win",
    pickGame: "Pick its .exe",
    programExample: "Spotify.exe",
    folderExamples: { recordings: "D:\\Halvane", storageBox: "E:\\Halvane", anotherDrive: "G:\\Halvane" },
    driverPages: {
      nvidia: "https://www.nvidia.com/Download/index.aspx",
      amd: "https://www.amd.com/en/support/download/drivers.html",
      intel: "https://www.intel.com/content/www/us/en/download-center/home.html",
      other: "https://support.microsoft.com/windows/update-drivers-manually-in-windows-ec62f46c-ff14-c91d-eead-d7126dc1f7b6",
    },
    freeFor: "Free for Windows.",
  },
  linux: {
    system: "Linux",
    // Before the recorder says which (an older recorder, or no display at all), both are named.
    screenCapture: (how) => (how ? LINUX_CAPTURE[how] : "X11 or the screen cast portal"),
    openFolder: "Open in the file manager",
    startAtLogin: "Start when you log in",
    startAtLoginFailed: "Couldn't make Halvane start when you log in",
    stopStartAtLoginFailed: "Couldn't stop Halvane starting when you log in",
    readStartAtLoginFailed: "Couldn't read whether Halvane starts when you log in",
    superKey: "Super",
    pickGame: "Pick its program file",
    programExample: "spotify",
    folderExamples: { recordings: "/mnt/games/Halvane", storageBox: "/mnt/storage/Halvane", anotherDrive: "/media/backup/Halvane" },
    // The vendors' own Linux drivers; a card of another vendor gets its driver with the system.
    driverPages: {
      nvidia: "https://www.nvidia.com/en-us/drivers/unix/",
      amd: "https://www.amd.com/en/support/download/linux-drivers.html",
      intel: "https://dgpu-docs.intel.com/",
    },
    freeFor: "Free for Linux.",
  },
  macos: {
    system: "macOS",
    screenCapture: () => "Screen capture",
    openFolder: "Show in Finder",
    startAtLogin: "Start when you log in",
    startAtLoginFailed: "Couldn't make Halvane start when you log in",
    stopStartAtLoginFailed: "Couldn't stop Halvane starting when you log in",
    readStartAtLoginFailed: "Couldn't read whether Halvane starts when you log in",
    superKey: "Cmd",
    pickGame: "Pick its app",
    programExample: "Spotify",
    folderExamples: { recordings: "/Volumes/Games/Halvane", storageBox: "/Volumes/Storage/Halvane", anotherDrive: "/Volumes/Backup/Halvane" },
    // Drivers come with the system's own updates.
    driverPages: {},
    freeFor: "Free for Windows and Linux.",
  },
};

export const platformTexts = (platform: Platform): PlatformTexts => PLATFORM_TEXTS[platform];
