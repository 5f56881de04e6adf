/*
** The statement files of the test stand-in libraries: one statement a
** line, its first word the keyword; empty lines and lines beginning with
** '#' are skipped.
*/
#ifndef KVO_STANDIN_FILE_H
#define KVO_STANDIN_FILE_H

#include <fstream>
#include <sstream>
#include <string>

/* Calls statement(keyword, rest) for each statement of the file, rest
** holding the words after the keyword.  false when it cannot be read. */
template <typename F> bool standin_read_statements(const char *path, F statement)
{
    std::ifstream in(path ? path : "");
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string keyword;
        if ((words >> keyword) && keyword[0] != '#')
            statement(keyword, words);
    }
    return true;
}

#endif
