/*
** The texts of hdbind that users read, defined once for the program and its
** tests.
*/
#ifndef KVO_HDBIND_TEXT_H
#define KVO_HDBIND_TEXT_H

inline constexpr char hdbind_usage[] =
    "Usage: hdbind [-help] [-tarvenixini <ini_filepath>] [-c] [-del] [<logical_name>] [<path>]\n";

#endif
