//**********************************************
//***                                        ***
//*** numconv floating-point datapath        ***
//***                                        ***
//***                                        ***
//***                                        ***
//*** Version 10R2 - December 1, 2010        ***
//***                                        ***
//***                                        ***
//**********************************************

`timescale 1 ps / 1 ps

module add (
      sysclk,
      reset,
      enable,
      startin,
      a,
      b,
      startout,
      y
);

input sysclk;
input reset;
input enable;
input startin;
input [32 : 1] a;
input [32 : 1] b;

output startout;
output [32 : 1] y;
wire [32 : 1] synth0000;
wire [32 : 1] synth0001;
wire [32 : 1] synth0002;
wire [45 : 1] synth0003;
wire [45 : 1] synth0004;
wire [45 : 1] synth0005;
wire [32 : 1] synth0006;

reg [14 : 1] startff;

integer k;
  always @ (posedge sysclk or posedge reset)
  begin
    if (reset == 1'b1) begin
        startff <= 14'b0;
    end else begin
      if (enable == 1'b1) begin
        startff[1] <= startin;
        for (k=2; k <= 14; k = k + 1) begin
          startff[k] <= startff[k-1];
        end
      end
    end
  end

  assign synth0000 = a;
  assign synth0001 = b;

  assign y = synth0006;

  qcf_alufp1x # (.mantissa(32),.shiftspeed(1),.outputpipe(1))
  cmp0 (.sysclk(sysclk),.reset(reset),.enable(enable),
            .addsub(1'b 0),
            .aa(synth0004[42 : 1]),
            .aasat(synth0004[43]),.aazip(synth0004[44]),.aanan(synth0004[45]),
            .bb(synth0005[42 : 1]),
            .bbsat(synth0005[43]),.bbzip(synth0005[44]),.bbnan(synth0005[45]),
            .cc(synth0003[42 : 1]),
            .ccsat(synth0003[43]),.cczip(synth0003[44]),.ccnan(synth0003[45]));

  qcf_castftox # (
.target(0),.roundconvert(0),.mantissa(32),.outputpipe(1))
  cmp1 (.sysclk(sysclk),.reset(reset),.enable(enable),
            .aa(synth0000[32 : 1]),
            .cc(synth0004[42 : 1]),
            .ccsat(synth0004[43]),.cczip(synth0004[44]),.ccnan(synth0004[45]));

  qcf_castftox # (
.target(0),.roundconvert(0),.mantissa(32),.outputpipe(1))
  cmp2 (.sysclk(sysclk),.reset(reset),.enable(enable),
            .aa(synth0001[32 : 1]),
            .cc(synth0005[42 : 1]),
            .ccsat(synth0005[43]),.cczip(synth0005[44]),.ccnan(synth0005[45]));

  qcf_castxtof # (.mantissa(32),.normspeed(2))
  cmp3 (.sysclk(sysclk),.reset(reset),.enable(enable),
            .aa(synth0003[42 : 1]),
            .aasat(synth0003[43]),.aazip(synth0003[44]),.aanan(synth0003[45]),
            .cc(synth0006[32 : 1]));

  assign startout = startff[14];

endmodule

