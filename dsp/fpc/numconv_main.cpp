/*
 * numconv driver: the command line, the settings record, the stage boxes
 * and the closing report.  The stages always run to the end, even after
 * syntax errors; only the final status tells of them.
 */
#include "numconv.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "numconv_usage.h"

namespace {

void set_defaults()
{
    memset(&settings, 0, sizeof settings);
    settings.mantissa = 32;
    settings.outputpipe = 1;
    settings.normspeed = 3;
    settings.normspeed_single = 2;
    settings.shiftspeed = 1;
    settings.max_cluster_size = 16;
    settings.doubleaccuracy = 1;
    settings.optimization = 1;
}

/* The value word after an option; a missing one reads as 0, so the
 * range-checked options refuse it. */
long option_value(int argc, char **argv, int &i)
{
    if (i + 1 >= argc)
        return 0;
    i++;
    return strtol(argv[i], nullptr, 10);
}

void scan_options(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *w = argv[i];
        if (strcmp(w, "-ds") == 0) {
            settings.doublespeed = 1;
        } else if (strcmp(w, "-mm") == 0) {
            long n = option_value(argc, argv, i);
            if (n != 32 && n != 36)
                numconv_refuse("mm switch must be 32 or 36");
            settings.mantissa = (int32_t)n;
        } else if (strcmp(w, "-fd") == 0) {
            settings.fitting_registers = (int32_t)option_value(argc, argv, i);
        } else if (strcmp(w, "-ni") == 0) {
            settings.inputnormalize = 1;
        } else if (strcmp(w, "-no") == 0) {
            settings.outputscale = 1;
            if (settings.inputnormalize == 1) {
                printf("Info: Multiplier Post-normalizations are redundant with "
                       "input normalizations, switch ignored\n");
                settings.outputscale = 0;
            }
        } else if (strcmp(w, "-rc") == 0) {
            settings.roundconvert = 1;
        } else if (strcmp(w, "-rn") == 0) {
            settings.roundnormalize = 1;
        } else if (strcmp(w, "-op") == 0) {
            settings.outputpipe = 0;
        } else if (strcmp(w, "-ns") == 0) {
            long n = option_value(argc, argv, i);
            if (n < 1 || n > 3)
                numconv_refuse("ns switch must be 1, 2, or 3");
            settings.normspeed = (int32_t)n;
            settings.normspeed_single = n == 3 ? 2 : (int32_t)n;
        } else if (strcmp(w, "-ps") == 0) {
            settings.shiftspeed = 0;
        } else if (strcmp(w, "-xc") == 0) {
            long n = option_value(argc, argv, i);
            if (n < 2 || n > 16)
                numconv_refuse("xc switch must be between 2 and 16");
            settings.max_cluster_size = (int32_t)n;
        } else if (strcmp(w, "-da") == 0) {
            settings.doubleaccuracy = 0;
        } else if (strcmp(w, "-s3") == 0) {
            settings.device = 1;
        } else if (strcmp(w, "-s5") == 0) {
            settings.device = 2;
        } else if (strcmp(w, "-mv") == 0) {
            long n = option_value(argc, argv, i);
            if (n < 0 || n > 3)
                numconv_refuse("mv must be 0, 1, 2, or 3");
            settings.optimization = (int32_t)n;
        } else if (strcmp(w, "-sy") == 0) {
            settings.synthesize = 1;
        } else if (strcmp(w, "-vlg") == 0) {
            settings.verilog_output = 1;
        }
    }
}

/* The folder part of the source name is kept whole, so that the output
 * lands beside the source; of the file name at most 31 characters, cut at
 * its first '.' (a '.' of the folder part, as in ./a.c or ../d/x.c, is no
 * cut point).  A file name without '.' in those characters keeps them all.
 * The file name's part is the entity or module name and must be a name
 * the output language accepts. */
void form_base_name(const char *source)
{
    const char *slash = strrchr(source, '/');
    const char *name = slash ? slash + 1 : source;
    std::string entity(name, strnlen(name, 31));
    entity = entity.substr(0, entity.find('.'));
    output_base_name = std::string(source, (size_t)(name - source)) + entity;
    if (entity.empty())
        numconv_refuse("Empty design name from source file name %s", source);
    bool verilog = settings.verilog_output != 0;
    if (!emit_name_is_legal(entity.c_str(), verilog))
        numconv_refuse("Design name %s is not a legal %s identifier", entity.c_str(),
                       verilog ? "Verilog" : "VHDL");
    if (emit_design_name_is_reserved(entity.c_str(), verilog))
        numconv_refuse(
            "Design name %s is a %s keyword or a name the design uses: rename the source file",
            entity.c_str(), verilog ? "Verilog" : "VHDL");
}

} // namespace

static int run_compiler(int argc, char **argv)
{
    if (argc < 2) {
        printf("\nCompiler Version KLDX - October 12 2010\n\n");
        fflush(stdout);
        fprintf(stderr, "\nUsage:qcf <program.c>\n");
        for (const char *line : numconv_option_lines)
            fputs(line, stderr);
        return 1;
    }
    source_stream = fopen(argv[1], "r");
    if (!source_stream) {
        fprintf(stderr, "Can't open source program file %s\n", argv[1]);
        return 1;
    }
    numconv_file_note_input(fileno(source_stream), argv[1]);
    set_defaults();
    scan_options(argc, argv);

    line_number = 1;
    scan_set_input(source_stream);
    parse_program();
    fclose(source_stream);
    source_stream = nullptr;

    printf("\nCompiler Version KLDX - May 6 2009\n\n");
    printf("\n*****************\n***   PARSE   ***\n*****************\n\n");
    build_token_list();
    dump_token_list();
    walk_declarations();
    make_expressions();
    dfg_dump("build");

    printf("\n**************\n***   DFG  ***\n**************\n\n");
    optimize_datapath();
    dfg_dump("final");

    form_base_name(argv[1]);
    printf("\n********************\n***   EMIT CODE  ***\n********************\n\n");
    if (settings.verilog_output == 1)
        emit_verilog(output_base_name.c_str());
    else
        emit_vhdl(output_base_name.c_str());

    printf("\n**************************\n* REPORT                 *\n"
           "**************************\n\n");
    printf(" Maximum Latency %d    \n", (int)settings.max_latency);
    if (parse_error_count != 0) {
        fflush(stdout);
        print_parse_error_count();
        printf("linenumber %d\n", (int)line_number);
        return 1;
    }
    printf("\n\n\nNo syntax error was found by the parser\n\n\n");
    return 0;
}

int main(int argc, char **argv)
{
    /* A stop (SIGTERM, SIGINT, SIGHUP) removes the output's temporary and
     * says so; a file-size limit or a closed standard output fails a write
     * instead of ending the run half-way. */
    namedfile_guard("numconv");
    int status = run_compiler(argc, argv);
    fflush(stdout);
    return status;
}
