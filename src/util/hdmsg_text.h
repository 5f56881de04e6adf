/*
** The texts of hdmsg that users read, defined once for the program and its
** tests.
*/
#ifndef KVO_HDMSG_TEXT_H
#define KVO_HDMSG_TEXT_H

inline constexpr char hdmsg_usage[] = "Usage: hdmsg [-fmt|-full] [<tool>-<msgNum>|<msgNum>] ...\n"
                                      "       hdmsg [-fmt|-full] [-kind <tool>] -all\n"
                                      "       hdmsg [-kind <tool>] -permissive\n"
                                      "       hdmsg [-kind <tool>] -pedanticerrors\n"
                                      "       hdmsg -help\n";

inline constexpr char hdmsg_no_description[] =
    "There is no additional information for this message.\n";

#endif
