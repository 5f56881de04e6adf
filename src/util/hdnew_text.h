/*
** The texts of hdnew that users read, defined once for the program and its
** tests.
*/
#ifndef KVO_HDNEW_TEXT_H
#define KVO_HDNEW_TEXT_H

inline constexpr char hdnew_usage[] =
    "Usage: hdnew -help\n"
    "       hdnew [-short | -dos | -long | -unix ] [-archive [-compact <compact>]]\n"
    "            [-depend [<depend>]] [-mapping [<mapping>]] [-target [<target>]]\n"
    "            [-vendor [<vendor>]] [-version [<version>]]\n"
    "            [-unnamed_designs <count>] [(-lock|-unlock) <design>]\n"
    "            [-locklib|-unlocklib] <library_name>\n";

inline constexpr char hdnew_db_warning[] =
    "** Warning: Creating a database design library.  This is an experimental feature that "
    "may change without regard for compatibility in future releases.\n";

#endif
