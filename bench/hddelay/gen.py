#!/usr/bin/env python3
"""Writes a synthetic flat gate-level design of N cells into DIR:

    cells.lib   a Liberty library of the three cell types (INV, NAND2, DFF)
    design.v    the structural Verilog netlist of module "top"
    design.sdf  its delays: one INTERCONNECT per driver-to-load pair, an
                IOPATH per cell arc, SETUP and HOLD with edges on every DFF

A quarter of the cells are flip-flops on the one clock "clk"; every gate
input is driven by an earlier cell (or, for the first cells, by one of the
primary inputs), and the last cells drive the primary outputs.  Output is
the same for the same N.

    gen.py N DIR
"""
import os
import random
import sys

INPUTS = 16
OUTPUTS = 16

LIBERTY = """library (benchcells) {
  delay_model : table_lookup;
  time_unit : "1ns";
  voltage_unit : "1V";
  current_unit : "1mA";
  capacitive_load_unit (1, pf);
  pulling_resistance_unit : "1kohm";
  leakage_power_unit : "1nW";
  input_threshold_pct_rise : 50;
  input_threshold_pct_fall : 50;
  output_threshold_pct_rise : 50;
  output_threshold_pct_fall : 50;
  slew_lower_threshold_pct_rise : 20;
  slew_lower_threshold_pct_fall : 20;
  slew_upper_threshold_pct_rise : 80;
  slew_upper_threshold_pct_fall : 80;
  slew_derate_from_library : 1.0;
  nom_process : 1.0;
  nom_voltage : 1.8;
  nom_temperature : 25.0;
  default_max_transition : 1.0;
  cell (INV) {
    area : 1;
    pin (A) { direction : input; capacitance : 0.002; }
    pin (Y) {
      direction : output;
      function : "!A";
      timing () {
        related_pin : "A";
        timing_sense : negative_unate;
        cell_rise (scalar) { values ("0.05"); }
        cell_fall (scalar) { values ("0.04"); }
        rise_transition (scalar) { values ("0.03"); }
        fall_transition (scalar) { values ("0.03"); }
      }
    }
  }
  cell (NAND2) {
    area : 2;
    pin (A) { direction : input; capacitance : 0.002; }
    pin (B) { direction : input; capacitance : 0.002; }
    pin (Y) {
      direction : output;
      function : "!(A&B)";
      timing () {
        related_pin : "A";
        timing_sense : negative_unate;
        cell_rise (scalar) { values ("0.07"); }
        cell_fall (scalar) { values ("0.05"); }
        rise_transition (scalar) { values ("0.04"); }
        fall_transition (scalar) { values ("0.03"); }
      }
      timing () {
        related_pin : "B";
        timing_sense : negative_unate;
        cell_rise (scalar) { values ("0.08"); }
        cell_fall (scalar) { values ("0.06"); }
        rise_transition (scalar) { values ("0.04"); }
        fall_transition (scalar) { values ("0.03"); }
      }
    }
  }
  cell (DFF) {
    area : 5;
    ff (IQ, IQN) { next_state : "D"; clocked_on : "CLK"; }
    pin (CLK) { direction : input; clock : true; capacitance : 0.002; }
    pin (D) {
      direction : input;
      capacitance : 0.002;
      timing () {
        related_pin : "CLK";
        timing_type : setup_rising;
        rise_constraint (scalar) { values ("0.05"); }
        fall_constraint (scalar) { values ("0.07"); }
      }
      timing () {
        related_pin : "CLK";
        timing_type : hold_rising;
        rise_constraint (scalar) { values ("-0.02"); }
        fall_constraint (scalar) { values ("-0.03"); }
      }
    }
    pin (Q) {
      direction : output;
      function : "IQ";
      timing () {
        related_pin : "CLK";
        timing_type : rising_edge;
        cell_rise (scalar) { values ("0.20"); }
        cell_fall (scalar) { values ("0.18"); }
        rise_transition (scalar) { values ("0.05"); }
        fall_transition (scalar) { values ("0.05"); }
      }
    }
  }
}
"""


def kind_of(i):
    return ("DFF", "NAND2", "NAND2", "INV")[i % 4]


def triple(v):
    return "(%.3f:%.3f:%.3f)" % (v, v, v)


def main(n, out):
    rnd = random.Random(n)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "cells.lib"), "w") as f:
        f.write(LIBERTY)

    # Driver of every cell input: an earlier cell's output net, or a
    # primary input for the first cells.
    drivers = []
    for i in range(n):
        k = kind_of(i)
        ins = ("D",) if k == "DFF" else ("A", "B") if k == "NAND2" else ("A",)
        row = []
        for pin in ins:
            if i < 64:
                row.append((pin, "in%d" % rnd.randrange(INPUTS)))
            else:
                # Mostly local wiring, now and then a long wire.
                back = rnd.randrange(1, 32) if rnd.random() < 0.9 else rnd.randrange(1, i)
                # Cells that drive primary outputs have no net of their own.
                row.append((pin, "n%d" % min(i - back, n - OUTPUTS - 1)))
        drivers.append(row)
    first_out = n - OUTPUTS

    def out_net(i):
        return "out%d" % (i - first_out) if i >= first_out else "n%d" % i

    def out_pin(i):
        return "Q" if kind_of(i) == "DFF" else "Y"

    with open(os.path.join(out, "design.v"), "w", buffering=1 << 20) as f:
        ports = ["clk"] + ["in%d" % k for k in range(INPUTS)] + ["out%d" % k for k in range(OUTPUTS)]
        w = f.write
        w("module top (%s);\n" % ", ".join(ports))
        w("  input clk;\n")
        for k in range(INPUTS):
            w("  input in%d;\n" % k)
        for k in range(OUTPUTS):
            w("  output out%d;\n" % k)
        for i in range(first_out):
            w("  wire n%d;\n" % i)
        for i in range(n):
            k = kind_of(i)
            conns = ["." + p + "(" + net + ")" for p, net in drivers[i]]
            if k == "DFF":
                conns.append(".CLK(clk)")
            conns.append("." + out_pin(i) + "(" + out_net(i) + ")")
            w("  %s u%d (%s);\n" % (k, i, ", ".join(conns)))
        w("endmodule\n")

    with open(os.path.join(out, "design.sdf"), "w", buffering=1 << 20) as f:
        w = f.write
        w('(DELAYFILE\n (SDFVERSION "3.0")\n (DESIGN "top")\n (DATE "synthetic")\n'
          ' (VENDOR "bench")\n (PROGRAM "gen.py")\n (VERSION "1")\n (DIVIDER .)\n'
          ' (VOLTAGE 1.800::1.800)\n (PROCESS "1.000::1.000")\n'
          ' (TEMPERATURE 25.000::25.000)\n (TIMESCALE 1ns)\n')
        w(' (CELL\n  (CELLTYPE "top")\n  (INSTANCE)\n  (DELAY\n   (ABSOLUTE\n')
        for i in range(n):
            if kind_of(i) == "DFF":
                v = triple(0.05 + (i % 97) * 0.001)
                w("    (INTERCONNECT clk u%d.CLK %s %s)\n" % (i, v, v))
            for pin, net in drivers[i]:
                if net.startswith("in"):
                    src = net
                else:
                    j = int(net[1:])
                    src = "u%d.%s" % (j, out_pin(j))
                v = triple((i % 53) * 0.002)
                w("    (INTERCONNECT %s u%d.%s %s %s)\n" % (src, i, pin, v, v))
        for i in range(first_out, n):
            v = triple(0.010)
            w("    (INTERCONNECT u%d.%s out%d %s %s)\n" % (i, out_pin(i), i - first_out, v, v))
        w("   )\n  )\n )\n")
        for i in range(n):
            k = kind_of(i)
            r = 0.04 + (i % 89) * 0.003
            fl = 0.03 + (i % 83) * 0.003
            w(' (CELL\n  (CELLTYPE "%s")\n  (INSTANCE u%d)\n  (DELAY\n   (ABSOLUTE\n' % (k, i))
            if k == "DFF":
                w("    (IOPATH (posedge CLK) Q %s %s)\n   )\n  )\n" % (triple(r + 0.15), triple(fl + 0.13)))
                w("  (TIMINGCHECK\n")
                w("    (SETUP (posedge D) (posedge CLK) %s)\n" % triple(0.044 + (i % 7) * 0.001))
                w("    (SETUP (negedge D) (posedge CLK) %s)\n" % triple(0.088 + (i % 5) * 0.001))
                w("    (HOLD (posedge D) (posedge CLK) %s)\n" % triple(-0.017 - (i % 3) * 0.001))
                w("    (HOLD (negedge D) (posedge CLK) %s)\n" % triple(-0.023 - (i % 11) * 0.001))
                w("  )\n )\n")
            elif k == "NAND2":
                w("    (IOPATH A Y %s %s)\n" % (triple(r), triple(fl)))
                w("    (IOPATH B Y %s %s)\n   )\n  )\n )\n" % (triple(r + 0.01), triple(fl + 0.01)))
            else:
                w("    (IOPATH A Y %s %s)\n   )\n  )\n )\n" % (triple(r), triple(fl)))
        w(")\n")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: gen.py N DIR")
    main(int(sys.argv[1]), sys.argv[2])
