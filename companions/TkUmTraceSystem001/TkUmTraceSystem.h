/*
 * TkUmTraceSystem001 - the trace library.
 *
 * Programs load TkUmTraceSystem001.dll by its full path (LoadLibraryW on Windows,
 * dlopen in the Linux build), look the functions up by name and call
 * ExpInitTraceSystem once. Every function may be called from any thread at any time;
 * a call before ExpInitTraceSystem reads the configuration first, as it would.
 *
 * Conventions of all 23 functions:
 *  - Levels: 1 exceptions, 2 errors, 4 warnings, 8 progress, 16 detail; smaller is
 *    more important. A category traced "at level N" gets every line of level 1..N;
 *    0 traces nothing.
 *  - Categories are dotted names such as "WeXo.Cert.Export". They compare without
 *    regard to case (Windows-1252 letters, umlauts included). A null or empty
 *    category is traced at the application level and written as "-".
 *  - All narrow texts, categories, names and paths are Windows-1252 bytes. Texts go
 *    into the files unchanged.
 *  - Booleans are int: 0 false, anything else true. Functions answering int answer
 *    1 for success / true and 0 otherwise.
 *  - Relative paths are taken beside the library.
 *  - Listeners are the outputs. The configuration makes one text file listener named
 *    "file" (and "console" with Console=1). Every listener receives the categories
 *    in its own list; a new listener's list holds "*", which stands for every
 *    category.
 *
 * Line format (one line per written text, CRLF on Windows, LF on Linux):
 *   2026-12-12 17:58:01.123 [pid 1234 tid 5678] L8 WeXo.Cert.Export: text
 */
#ifndef TKUM_TRACE_SYSTEM_H
#define TKUM_TRACE_SYSTEM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  EXP_TRACE_EXCEPTION = 1,
  EXP_TRACE_ERROR = 2,
  EXP_TRACE_WARNING = 4,
  EXP_TRACE_PROGRESS = 8,
  EXP_TRACE_DETAIL = 16
};

/* --- Start and end ------------------------------------------------------------------ */

/* Reads TkUmTraceSystem001.ini beside the library (defaults without it) and starts
 * tracing. Called once right after loading; calling it again rereads the file. */
void ExpInitTraceSystem(void);

/* Applies the configuration file at iniPath (null or empty: the one beside the
 * library) as ExpInitTraceSystem does. Answers 1 when the file was read, 0 when it
 * could not be read (the defaults then apply). */
int ExpConfigureTrace(const char* iniPath);

/* Closes every listener and stops tracing until the next ExpInitTraceSystem.
 * Not needed before unloading: each line is in the file once ExpWrite returns. */
void ExpDoneTraceSystem(void);

/* --- Writing ------------------------------------------------------------------------ */

/* Writes text as one line when the category is traced at that level. Line breaks
 * inside the text are written as "\n"; trailing ones are dropped. */
void ExpWrite(int level, const char* category, const char* text);

/* As ExpWrite, with the place the line comes from in front of the text:
 * "function (sourceFile:line): text". Null or empty pieces are left out; line <= 0
 * leaves out the line number. */
void ExpWriteEntry(int level, const char* category, const char* sourceFile, int line, const char* function,
                   const char* text);

/* Writes a hex dump of size bytes at data: a line "caption (N bytes)", then one line
 * per 16 bytes with offset, hex bytes and the printable ASCII characters. At most
 * 65536 bytes are shown. */
void ExpDump(int level, const char* category, const char* caption, const void* data, size_t size);

/* As ExpDump, with the place in front of the caption as in ExpWriteEntry. */
void ExpDumpEntry(int level, const char* category, const char* sourceFile, int line, const char* function,
                  const char* caption, const void* data, size_t size);

/* --- Asking before formatting (lock-free) ------------------------------------------- */

/* Nonzero when a line of this level would be written for at least one category. */
int ExpShouldTrace(int level);

/* Nonzero when a line of this level and category would be written. */
int ExpShouldTraceCategory(int level, const char* category);

/* --- Switches and levels ------------------------------------------------------------ */

int ExpIsTracingEnabled(void);
/* Switches all writing off (0) or on again; levels and listeners stay as they are. */
void ExpSetTracingEnabled(int enabled);

/* The level of every category without a level of its own (default 4). Answers 0 for
 * a negative level, which changes nothing. */
int ExpSetAppTracingLevel(int level);
int ExpGetAppTracingLevel(void);

/* Gives a category a level of its own (0 = nothing). Answers 0 for a null or empty
 * category or a negative level. */
int ExpSetLevel(const char* category, int level);
/* The level a category is traced at: its own, else the application level. */
int ExpGetLevel(const char* category);

/* Takes a category's own level away (it then follows the application level).
 * Answers 1 when it had one. */
int ExpRemoveCategory(const char* category);
/* Takes the own levels of all categories away. */
void ExpRemoveAllCategories(void);

/* --- Listeners ---------------------------------------------------------------------- */

/* Adds a listener writing to the standard error stream. Answers 0 when the name is
 * empty or taken. */
int ExpAddConsoleListener(const char* name);

/* Adds a listener appending to the text file at path; opens (creates) the file at
 * once and answers 0 when that fails or the name is empty or taken. */
int ExpAddTextfileListener(const char* name, const char* path);

/* Adds a category to a listener's list ("*" = every category). Answers 0 when
 * there is no such listener or the category is empty. */
int ExpAddListener(const char* name, const char* category);

/* Takes a category off a listener's list; a listener with an empty list receives
 * nothing. Answers 1 when the category was on the list. */
int ExpRemoveListenerCategory(const char* name, const char* category);

/* Closes and removes a listener. Answers 1 when it existed. */
int ExpRemoveListener(const char* name);

int ExpListenerExists(const char* name);

/* --- Function pointer types for callers that look the functions up by name ---------- */

typedef void (*PFN_ExpInitTraceSystem)(void);
typedef int (*PFN_ExpConfigureTrace)(const char*);
typedef void (*PFN_ExpDoneTraceSystem)(void);
typedef void (*PFN_ExpWrite)(int, const char*, const char*);
typedef void (*PFN_ExpWriteEntry)(int, const char*, const char*, int, const char*, const char*);
typedef void (*PFN_ExpDump)(int, const char*, const char*, const void*, size_t);
typedef void (*PFN_ExpDumpEntry)(int, const char*, const char*, int, const char*, const char*, const void*, size_t);
typedef int (*PFN_ExpShouldTrace)(int);
typedef int (*PFN_ExpShouldTraceCategory)(int, const char*);
typedef int (*PFN_ExpIsTracingEnabled)(void);
typedef void (*PFN_ExpSetTracingEnabled)(int);
typedef int (*PFN_ExpSetAppTracingLevel)(int);
typedef int (*PFN_ExpGetAppTracingLevel)(void);
typedef int (*PFN_ExpSetLevel)(const char*, int);
typedef int (*PFN_ExpGetLevel)(const char*);
typedef int (*PFN_ExpRemoveCategory)(const char*);
typedef void (*PFN_ExpRemoveAllCategories)(void);
typedef int (*PFN_ExpAddConsoleListener)(const char*);
typedef int (*PFN_ExpAddTextfileListener)(const char*, const char*);
typedef int (*PFN_ExpAddListener)(const char*, const char*);
typedef int (*PFN_ExpRemoveListenerCategory)(const char*, const char*);
typedef int (*PFN_ExpRemoveListener)(const char*);
typedef int (*PFN_ExpListenerExists)(const char*);

#ifdef __cplusplus
}
#endif

#endif /* TKUM_TRACE_SYSTEM_H */
