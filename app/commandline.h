/*
 * Files named on the command line: each usable argument is handed to the
 * loader, which holds it until start-up has finished.
 */
#ifndef KIV_APP_COMMANDLINE_H
#define KIV_APP_COMMANDLINE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Processes the arguments in order (argv[0] is the first argument, not the
 * program): blanks and surrounding quotes are trimmed; "/sms" or "qdv_"
 * followed by a number stops the processing; "-psn_" numbers and any other
 * argument beginning with "-" are skipped; a name that is not a usable file
 * (missing, or a folder) writes "Kiv: unable to open <name>" to the system
 * log; the rest go to the loader (dropload). Main thread. */
void kivapp_processcommandline(int argc, const char *const *argv);

/* Names the files the arguments would open (as kivapp_processcommandline
 * reads them) to the launch's restore of the previous workspace, which
 * then leaves them to the command line. Before start-up. Main thread. */
void kivapp_notecommandlinefiles(int argc, const char *const *argv);

/* Stores the arguments joined by single blanks in g_kivapp_commandline
 * (null when that text is empty), replacing an earlier value. Main thread. */
void kivapp_setcommandline(int argc, const char *const *argv);

#ifdef __cplusplus
}
#endif

#endif
