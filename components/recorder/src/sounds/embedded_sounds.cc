// The cue sounds' WAV files, taken into the program's read-only data by the assembler.
#include "embedded_sounds.h"

#ifndef HALVANE_CUE_SOUNDS_DIR
#error "HALVANE_CUE_SOUNDS_DIR names the folder of the cue sounds"
#endif

// Places the bytes of each cue's WAV file in the program's read-only data and hands them out as
// spans, so that no sound file is opened at run time. Each use of the macro makes the assembler
// define a begin and an end label around the included bytes, and declares both labels to C++ as
// arrays. The table then pairs the labels by pack and cue, and the lookup turns a pair into a
// span. The declarations are extern "C" so that their names stay unmangled and match the labels.
#define HALVANE_EMBED(sym, file)                                                              \
  asm(".section .rodata\n.balign 16\n.global " #sym "_begin\n.hidden " #sym "_begin\n" #sym \
      "_begin:\n.incbin \"" HALVANE_CUE_SOUNDS_DIR "/" file "\"\n.global " #sym "_end\n.hidden " #sym \
      "_end\n" #sym "_end:\n.previous\n");                                                   \
  extern "C" const std::uint8_t sym##_begin[];                                                \
  extern "C" const std::uint8_t sym##_end[];

// The first argument becomes part of both symbol names, here halvane_cue_subtle_clip_saved_begin
// and halvane_cue_subtle_clip_saved_end. The second is joined to the folder by string literal
// concatenation, so the folder macro must itself be a string literal. The closing .previous puts
// the assembler back in the section it was in; without it, whatever the compiler emits next would
// land in .rodata.
HALVANE_EMBED(halvane_cue_subtle_clip_saved, "subtle-clip-saved.wav")
HALVANE_EMBED(halvane_cue_subtle_bookmark, "subtle-bookmark.wav")
HALVANE_EMBED(halvane_cue_subtle_session_started, "subtle-session-started.wav")
HALVANE_EMBED(halvane_cue_subtle_session_stopped, "subtle-session-stopped.wav")
HALVANE_EMBED(halvane_cue_subtle_buffer_paused, "subtle-buffer-paused.wav")
HALVANE_EMBED(halvane_cue_subtle_buffer_resumed, "subtle-buffer-resumed.wav")
HALVANE_EMBED(halvane_cue_subtle_problem, "subtle-problem.wav")
HALVANE_EMBED(halvane_cue_subtle_export_done, "subtle-export-done.wav")
HALVANE_EMBED(halvane_cue_tape_clip_saved, "tape-clip-saved.wav")
HALVANE_EMBED(halvane_cue_tape_bookmark, "tape-bookmark.wav")
HALVANE_EMBED(halvane_cue_tape_session_started, "tape-session-started.wav")
HALVANE_EMBED(halvane_cue_tape_session_stopped, "tape-session-stopped.wav")
HALVANE_EMBED(halvane_cue_tape_buffer_paused, "tape-buffer-paused.wav")
HALVANE_EMBED(halvane_cue_tape_buffer_resumed, "tape-buffer-resumed.wav")
HALVANE_EMBED(halvane_cue_tape_problem, "tape-problem.wav")
HALVANE_EMBED(halvane_cue_tape_export_done, "tape-export-done.wav")
HALVANE_EMBED(halvane_cue_chime_clip_saved, "chime-clip-saved.wav")
HALVANE_EMBED(halvane_cue_chime_bookmark, "chime-bookmark.wav")
HALVANE_EMBED(halvane_cue_chime_session_started, "chime-session-started.wav")
HALVANE_EMBED(halvane_cue_chime_session_stopped, "chime-session-stopped.wav")
HALVANE_EMBED(halvane_cue_chime_buffer_paused, "chime-buffer-paused.wav")
HALVANE_EMBED(halvane_cue_chime_buffer_resumed, "chime-buffer-resumed.wav")
HALVANE_EMBED(halvane_cue_chime_problem, "chime-problem.wav")
HALVANE_EMBED(halvane_cue_chime_export_done, "chime-export-done.wav")

namespace ovist_recorder::sounds::embedded {
namespace {

// Here end is one past the last byte. Padding that .balign adds before the next file comes after
// this label, so it is not counted in the size.
struct File {
  const std::uint8_t* begin;
  const std::uint8_t* end;
};

// Rows and columns are found by number alone: the rows must keep the order pack_sound uses (subtle
// 0, tape 1, chime 2) and the columns the numeric order of SoundCue. Two swapped entries still
// compile and play the wrong sound.
const File kFiles[kPacks][kCues] = {
    {{halvane_cue_subtle_clip_saved_begin, halvane_cue_subtle_clip_saved_end}, {halvane_cue_subtle_bookmark_begin, halvane_cue_subtle_bookmark_end}, {halvane_cue_subtle_session_started_begin, halvane_cue_subtle_session_started_end}, {halvane_cue_subtle_session_stopped_begin, halvane_cue_subtle_session_stopped_end}, {halvane_cue_subtle_buffer_paused_begin, halvane_cue_subtle_buffer_paused_end}, {halvane_cue_subtle_buffer_resumed_begin, halvane_cue_subtle_buffer_resumed_end}, {halvane_cue_subtle_problem_begin, halvane_cue_subtle_problem_end}, {halvane_cue_subtle_export_done_begin, halvane_cue_subtle_export_done_end}},
    {{halvane_cue_tape_clip_saved_begin, halvane_cue_tape_clip_saved_end}, {halvane_cue_tape_bookmark_begin, halvane_cue_tape_bookmark_end}, {halvane_cue_tape_session_started_begin, halvane_cue_tape_session_started_end}, {halvane_cue_tape_session_stopped_begin, halvane_cue_tape_session_stopped_end}, {halvane_cue_tape_buffer_paused_begin, halvane_cue_tape_buffer_paused_end}, {halvane_cue_tape_buffer_resumed_begin, halvane_cue_tape_buffer_resumed_end}, {halvane_cue_tape_problem_begin, halvane_cue_tape_problem_end}, {halvane_cue_tape_export_done_begin, halvane_cue_tape_export_done_end}},
    {{halvane_cue_chime_clip_saved_begin, halvane_cue_chime_clip_saved_end}, {halvane_cue_chime_bookmark_begin, halvane_cue_chime_bookmark_end}, {halvane_cue_chime_session_started_begin, halvane_cue_chime_session_started_end}, {halvane_cue_chime_session_stopped_begin, halvane_cue_chime_session_stopped_end}, {halvane_cue_chime_buffer_paused_begin, halvane_cue_chime_buffer_paused_end}, {halvane_cue_chime_buffer_resumed_begin, halvane_cue_chime_buffer_resumed_end}, {halvane_cue_chime_problem_begin, halvane_cue_chime_problem_end}, {halvane_cue_chime_export_done_begin, halvane_cue_chime_export_done_end}},
};

}  // namespace

// The indexes are not checked: pack must be 0 to 2 and cue 0 to 7. The span refers to static data,
// so it stays valid while the program runs.
std::span<const std::uint8_t> wav(int pack, int cue) {
  const File& f = kFiles[pack][cue];
  return {f.begin, static_cast<std::size_t>(f.end - f.begin)};
}

}  // namespace ovist_recorder::sounds::embedded
