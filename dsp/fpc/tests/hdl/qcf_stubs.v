// Empty modules with the interfaces of the outside arithmetic cores and
// library functions, so that numconv's Verilog elaborates in the tests.
module qcf_alulong (sysclk, reset, enable, addsub, aa, bb, cc);
  input sysclk;
  input reset;
  input enable;
  input addsub;
  input [79 : 1] aa;
  input [79 : 1] bb;
  output [79 : 1] cc;
endmodule

module qcf_mullong (sysclk, reset, enable, aa, bb, cc);
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  input [79 : 1] bb;
  output [79 : 1] cc;
endmodule

module qcf_alufp1_dot (sysclk, reset, enable, addsub, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
  parameter mantissa = 0;
  parameter shiftspeed = 0;
  parameter outputpipe = 0;
  input sysclk;
  input reset;
  input enable;
  input addsub;
  input [79 : 1] aa;
  input aasat;
  input aazip;
  input aanan;
  input [79 : 1] bb;
  input bbsat;
  input bbzip;
  input bbnan;
  output [79 : 1] cc;
  output ccsat;
  output cczip;
  output ccnan;
endmodule

module qcf_alufp1x (sysclk, reset, enable, addsub, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
  parameter mantissa = 0;
  parameter shiftspeed = 0;
  parameter outputpipe = 0;
  input sysclk;
  input reset;
  input enable;
  input addsub;
  input [79 : 1] aa;
  input aasat;
  input aazip;
  input aanan;
  input [79 : 1] bb;
  input bbsat;
  input bbzip;
  input bbnan;
  output [79 : 1] cc;
  output ccsat;
  output cczip;
  output ccnan;
endmodule

module qcf_mulfp1_dot (sysclk, reset, enable, aa, bb, cc, ccsat, cczip, ccnan);
  parameter mantissa = 0;
  parameter device = 0;
  parameter optimization = 0;
  parameter synthesize = 0;
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  input [79 : 1] bb;
  output [79 : 1] cc;
  output ccsat;
  output cczip;
  output ccnan;
endmodule

module qcf_mulfp1x (sysclk, reset, enable, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
  parameter mantissa = 0;
  parameter ieeeoutput = 0;
  parameter xoutput = 0;
  parameter multoutput = 0;
  parameter divoutput = 0;
  parameter outputscale = 0;
  parameter synthesize = 0;
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  input aasat;
  input aazip;
  input aanan;
  input [79 : 1] bb;
  input bbsat;
  input bbzip;
  input bbnan;
  output [79 : 1] cc;
  output ccsat;
  output cczip;
  output ccnan;
endmodule

module qcf_divfp1x (sysclk, reset, enable, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
  parameter mantissa = 0;
  parameter ieeeoutput = 0;
  parameter xoutput = 0;
  parameter multoutput = 0;
  parameter divoutput = 0;
  parameter roundconvert = 0;
  parameter synthesize = 0;
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  input aasat;
  input aazip;
  input aanan;
  input [79 : 1] bb;
  input bbsat;
  input bbzip;
  input bbnan;
  output [79 : 1] cc;
  output ccsat;
  output cczip;
  output ccnan;
endmodule

module qcf_normfp1x (sysclk, reset, enable, aa, aasat, aazip, aanan, cc, ccsat, cczip, ccnan);
  parameter mantissa = 0;
  parameter inputnormalize = 0;
  parameter roundnormalize = 0;
  parameter normspeed = 0;
  parameter target = 0;
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  input aasat;
  input aazip;
  input aanan;
  output [79 : 1] cc;
  output ccsat;
  output cczip;
  output ccnan;
endmodule

module qcf_alufp2x (sysclk, reset, enable, addsub, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
  parameter shiftspeed = 0;
  parameter doublespeed = 0;
  parameter synthesize = 0;
  input sysclk;
  input reset;
  input enable;
  input addsub;
  input [79 : 1] aa;
  input aasat;
  input aazip;
  input aanan;
  input [79 : 1] bb;
  input bbsat;
  input bbzip;
  input bbnan;
  output [79 : 1] cc;
  output ccsat;
  output cczip;
  output ccnan;
endmodule

module qcf_mulfp2x (sysclk, reset, enable, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
  parameter ieeeoutput = 0;
  parameter xoutput = 0;
  parameter multoutput = 0;
  parameter roundconvert = 0;
  parameter roundnormalize = 0;
  parameter doublespeed = 0;
  parameter outputpipe = 0;
  parameter doubleaccuracy = 0;
  parameter device = 0;
  parameter synthesize = 0;
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  input aasat;
  input aazip;
  input aanan;
  input [79 : 1] bb;
  input bbsat;
  input bbzip;
  input bbnan;
  output [79 : 1] cc;
  output ccsat;
  output cczip;
  output ccnan;
endmodule

module qcf_divfp2x (sysclk, reset, enable, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
  parameter ieeeoutput = 0;
  parameter xoutput = 0;
  parameter divoutput = 0;
  parameter roundconvert = 0;
  parameter doublespeed = 0;
  parameter doubleaccuracy = 0;
  parameter device = 0;
  parameter synthesize = 0;
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  input aasat;
  input aazip;
  input aanan;
  input [79 : 1] bb;
  input bbsat;
  input bbzip;
  input bbnan;
  output [79 : 1] cc;
  output ccsat;
  output cczip;
  output ccnan;
endmodule

module qcf_normfp2x (sysclk, reset, enable, aa, aasat, aazip, aanan, cc, ccsat, cczip, ccnan);
  parameter roundconvert = 0;
  parameter roundnormalize = 0;
  parameter normspeed = 0;
  parameter doublespeed = 0;
  parameter target = 0;
  parameter synthesize = 0;
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  input aasat;
  input aazip;
  input aanan;
  output [79 : 1] cc;
  output ccsat;
  output cczip;
  output ccnan;
endmodule

module qcf_delay (sysclk, reset, enable, aa, cc);
  parameter width = 0;
  parameter delay = 0;
  parameter synthesize = 0;
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  output [79 : 1] cc;
endmodule

module qcf_castftox (sysclk, reset, enable, aa, cc, ccsat, cczip, ccnan);
  parameter target = 0;
  parameter roundconvert = 0;
  parameter mantissa = 0;
  parameter outputpipe = 0;
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  output [79 : 1] cc;
  output ccsat;
  output cczip;
  output ccnan;
endmodule

module qcf_castxtof (sysclk, reset, enable, aa, aasat, aazip, aanan, cc);
  parameter mantissa = 0;
  parameter normspeed = 0;
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  input aasat;
  input aazip;
  input aanan;
  output [79 : 1] cc;
endmodule

module castftoy (sysclk, reset, enable, aa, cc, ccsat, cczip, ccnan);
  parameter target = 0;
  parameter roundconvert = 0;
  parameter mantissa = 0;
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  output [79 : 1] cc;
  output ccsat;
  output cczip;
  output ccnan;
endmodule

module qcf_castdtoy (sysclk, reset, enable, aa, cc, ccsat, cczip, ccnan);
  parameter target = 0;
  parameter roundconvert = 0;
  parameter outputpipe = 0;
  parameter doublespeed = 0;
  parameter synthesize = 0;
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  output [79 : 1] cc;
  output ccsat;
  output cczip;
  output ccnan;
endmodule

module castdtox (sysclk, reset, enable, aa, cc, ccsat, cczip, ccnan);
  parameter target = 0;
  parameter roundconvert = 0;
  parameter doublespeed = 0;
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  output [79 : 1] cc;
  output ccsat;
  output cczip;
  output ccnan;
endmodule

module castxtod (sysclk, reset, enable, aa, aasat, aazip, aanan, cc);
  parameter mantissa = 0;
  parameter roundconvert = 0;
  parameter doublespeed = 0;
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  input aasat;
  input aazip;
  input aanan;
  output [79 : 1] cc;
endmodule

module castxtoy (aa, aasat, aazip, aanan, cc, ccsat, cczip, ccnan);
  parameter target = 0;
  parameter mantissa = 0;
  input [79 : 1] aa;
  input aasat;
  input aazip;
  input aanan;
  output [79 : 1] cc;
  output ccsat;
  output cczip;
  output ccnan;
endmodule

module qcf_castytod (sysclk, reset, enable, aa, aasat, aazip, aanan, cc);
  parameter roundconvert = 0;
  parameter normspeed = 0;
  parameter doublespeed = 0;
  parameter synthesize = 0;
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  input aasat;
  input aazip;
  input aanan;
  output [79 : 1] cc;
endmodule

module qcf_castytof (sysclk, reset, enable, aa, aasat, aazip, aanan, cc);
  parameter roundconvert = 0;
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  input aasat;
  input aazip;
  input aanan;
  output [79 : 1] cc;
endmodule

module qcf_castytox (sysclk, reset, enable, aa, aasat, aazip, aanan, cc, ccsat, cczip, ccnan);
  parameter roundconvert = 0;
  parameter mantissa = 0;
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  input aasat;
  input aazip;
  input aanan;
  output [79 : 1] cc;
  output ccsat;
  output cczip;
  output ccnan;
endmodule

module qcf_castdtof (sysclk, reset, enable, aa, cc);
  parameter roundconvert = 0;
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  output [79 : 1] cc;
endmodule

module qcf_castftod (sysclk, reset, enable, aa, cc);
  input sysclk;
  input reset;
  input enable;
  input [79 : 1] aa;
  output [79 : 1] cc;
endmodule

module fp_sqr (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  input sysclk;
  input reset;
  input enable;
  input signin;
  input [79 : 1] exponentin;
  input [79 : 1] mantissain;
  output signout;
  output [79 : 1] exponentout;
  output [79 : 1] mantissaout;
endmodule

module fp_log (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  input sysclk;
  input reset;
  input enable;
  input signin;
  input [79 : 1] exponentin;
  input [79 : 1] mantissain;
  output signout;
  output [79 : 1] exponentout;
  output [79 : 1] mantissaout;
endmodule

module fp_neg (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  input sysclk;
  input reset;
  input enable;
  input signin;
  input [79 : 1] exponentin;
  input [79 : 1] mantissain;
  output signout;
  output [79 : 1] exponentout;
  output [79 : 1] mantissaout;
endmodule

module fp_fabs (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  input sysclk;
  input reset;
  input enable;
  input signin;
  input [79 : 1] exponentin;
  input [79 : 1] mantissain;
  output signout;
  output [79 : 1] exponentout;
  output [79 : 1] mantissaout;
endmodule

module dp_sqr (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  input sysclk;
  input reset;
  input enable;
  input signin;
  input [79 : 1] exponentin;
  input [79 : 1] mantissain;
  output signout;
  output [79 : 1] exponentout;
  output [79 : 1] mantissaout;
endmodule

module dp_fabs (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  input sysclk;
  input reset;
  input enable;
  input signin;
  input [79 : 1] exponentin;
  input [79 : 1] mantissain;
  output signout;
  output [79 : 1] exponentout;
  output [79 : 1] mantissaout;
endmodule

module dp_neg (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  input sysclk;
  input reset;
  input enable;
  input signin;
  input [79 : 1] exponentin;
  input [79 : 1] mantissain;
  output signout;
  output [79 : 1] exponentout;
  output [79 : 1] mantissaout;
endmodule

module fp_inv (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  parameter synthesize = 0;
  input sysclk;
  input reset;
  input enable;
  input signin;
  input [79 : 1] exponentin;
  input [79 : 1] mantissain;
  output signout;
  output [79 : 1] exponentout;
  output [79 : 1] mantissaout;
endmodule

module fp_invsqr (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  parameter synthesize = 0;
  input sysclk;
  input reset;
  input enable;
  input signin;
  input [79 : 1] exponentin;
  input [79 : 1] mantissain;
  output signout;
  output [79 : 1] exponentout;
  output [79 : 1] mantissaout;
endmodule

module fp_exp (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  parameter synthesize = 0;
  input sysclk;
  input reset;
  input enable;
  input signin;
  input [79 : 1] exponentin;
  input [79 : 1] mantissain;
  output signout;
  output [79 : 1] exponentout;
  output [79 : 1] mantissaout;
endmodule

module dp_invsqr (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  parameter doubleaccuracy = 0;
  parameter doublespeed = 0;
  parameter device = 0;
  parameter synthesize = 0;
  input sysclk;
  input reset;
  input enable;
  input signin;
  input [79 : 1] exponentin;
  input [79 : 1] mantissain;
  output signout;
  output [79 : 1] exponentout;
  output [79 : 1] mantissaout;
endmodule

module dp_inv (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  parameter roundconvert = 0;
  parameter doubleaccuracy = 0;
  parameter doublespeed = 0;
  parameter device = 0;
  parameter synthesize = 0;
  input sysclk;
  input reset;
  input enable;
  input signin;
  input [79 : 1] exponentin;
  input [79 : 1] mantissain;
  output signout;
  output [79 : 1] exponentout;
  output [79 : 1] mantissaout;
endmodule

module dp_exp (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  parameter roundconvert = 0;
  parameter doubleaccuracy = 0;
  parameter doublespeed = 0;
  parameter device = 0;
  parameter synthesize = 0;
  input sysclk;
  input reset;
  input enable;
  input signin;
  input [79 : 1] exponentin;
  input [79 : 1] mantissain;
  output signout;
  output [79 : 1] exponentout;
  output [79 : 1] mantissaout;
endmodule

module dp_log (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  parameter device = 0;
  parameter doublespeed = 0;
  parameter synthesize = 0;
  input sysclk;
  input reset;
  input enable;
  input signin;
  input [79 : 1] exponentin;
  input [79 : 1] mantissain;
  output signout;
  output [79 : 1] exponentout;
  output [79 : 1] mantissaout;
endmodule

module fp_ldexp (sysclk, reset, enable, signin, exponentin, mantissain, bb, signout, exponentout, mantissaout);
  input sysclk;
  input reset;
  input enable;
  input signin;
  input [79 : 1] exponentin;
  input [79 : 1] mantissain;
  input [79 : 1] bb;
  output signout;
  output [79 : 1] exponentout;
  output [79 : 1] mantissaout;
endmodule

module dp_ldexp (sysclk, reset, enable, signin, exponentin, mantissain, bb, signout, exponentout, mantissaout);
  input sysclk;
  input reset;
  input enable;
  input signin;
  input [79 : 1] exponentin;
  input [79 : 1] mantissain;
  input [79 : 1] bb;
  output signout;
  output [79 : 1] exponentout;
  output [79 : 1] mantissaout;
endmodule

