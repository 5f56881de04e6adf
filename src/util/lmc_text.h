/*
** The usage texts of hdsmw and hdhwm, defined once for the programs and
** their tests.
*/
#ifndef KVO_LMC_TEXT_H
#define KVO_LMC_TEXT_H

/* Two compile-time strings, each joined by the compiler from adjacent literals into one array, so
   every piece must carry its own \n or two lines run together. Being inline, they can be included
   by several sources of one program and still be a single definition. */
inline constexpr char hdsmw_usage[] =
    "Usage: hdsmw [options] [SmartModels]\n"
    "Options: -                             Read SmartModel names from standard input\n"
    "         -xe                           Do not generate entity declarations\n"
    "         -xa                           Do not generate architecture bodies\n"
    "         -c                            Generate component declarations\n"
    "         -all                          Select all models in the SmartModel library\n"
    "         -v                            Display progress messages\n"
    "         -93                           Use extended identifiers where needed\n"
    "         -tarvenixini <ini_filepath>   Specify path to tarvenix.ini\n";

/* Takes one file rather than a list of models, so it has no "-", -all or -v. Descriptions start 30
   characters after the option does: the longest, -tarvenixini <ini_filepath>, takes 27 and leaves
   three blanks. */
inline constexpr char hdhwm_usage[] =
    "Usage: hdhwm [options] <shell software filename>\n"
    "Options: -xe                           Do not generate entity declaration\n"
    "         -xa                           Do not generate architecture body\n"
    "         -c                            Generate component declaration\n"
    "         -93                           Use extended identifiers where needed\n"
    "         -tarvenixini <ini_filepath>   Specify path to tarvenix.ini\n";

#endif
