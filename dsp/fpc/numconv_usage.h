/*
** numconv's option lines, printed after the usage line; one definition for
** the program and its tests.
*/
#ifndef NUMCONV_USAGE_H
#define NUMCONV_USAGE_H

/* Supplies the option help as an array of ready-to-print strings, one per option. Each entry
   carries its own newline, so a caller prints them in sequence and adds nothing between them. The
   array has no terminating null entry, so walk it with a range-based for, as the driver test does.
   That test joins the entries in array order and compares the result with the whole of stderr. */
inline const char *const numconv_option_lines[] = {
    "Options: -ds : Pipeline longer additions)\n",
    "Options: -mm : Single precision mantissa expansion (32,36)\n",
    "Options: -fd : Insert fitting registers - (1+)\n",
    "Options: -ni : Fully pre-normalize single precision multipliers\n",
    "Options: -no : Post-normalize single precision multipliers\n",
    "Options: -rc : Round all conversions between signed and unsigned numbers\n",
    "Options: -rn : Round all normalizations\n",
    "Options: -op : optimize away registers on simple internal output nodes\n",
    "Options: -ns : normalization block performance (1,2 or 3)\n",
    "Options: -ps : remove pipelines out of large alignments\n",
    "Options: -xc : Maximum Cluster Size (2-16)\n",
    "Options: -da : Double Precision Multiplier LSB Accuracy (prune multiplier)\n",
    "Options: -s3 : Double Precision Doromel 3 optimized\n",
    "Options: -mv : Single Precision Dot Product Optimization (0 = off,1,2,3)\n",
    "Options: -s5 : Single Precision Dot Product Doromel 5 optimized\n",
    "Options: -sy : Synthesize Arithmetic Components (behavioral model otherwise)\n",
};

#endif
