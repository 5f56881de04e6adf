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

module product (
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
wire [32 : 1] synth0004;
wire [42 : 1] constsynth0004;

wire [45 : 1] synth0005;
wire [45 : 1] synth0006;
wire [45 : 1] synth0007;

reg [13 : 1] startff;

integer k;
  always @ (posedge sysclk or posedge reset)
  begin
    if (reset == 1'b1) begin
        startff <= 13'b0;
    end else begin
      if (enable == 1'b1) begin
        startff[1] <= startin;
        for (k=2; k <= 13; k = k + 1) begin
          startff[k] <= startff[k-1];
        end
      end
    end
  end

  // 2.500000
  assign constsynth0004[42 : 18] = 25'hA00000;  // X Float (mult)
  assign constsynth0004[17 : 11] = 7'h0;  // X Float (mult)
  assign constsynth0004[10 : 1] = 10'h80;  // X Float

  assign synth0000 = a;
  assign synth0001 = b;

  assign y = synth0004;

  qcf_alufp1x # (.mantissa(32),.shiftspeed(1),.outputpipe(1))
  cmp0 (.sysclk(sysclk),.reset(reset),.enable(enable),
            .addsub(1'b 0),
            .aa(synth0005[42 : 1]),
            .aasat(synth0005[43]),.aazip(synth0005[44]),.aanan(synth0005[45]),
            .bb(synth0006[42 : 1]),
            .bbsat(synth0006[43]),.bbzip(synth0006[44]),.bbnan(synth0006[45]),
            .cc(synth0003[42 : 1]),
            .ccsat(synth0003[43]),.cczip(synth0003[44]),.ccnan(synth0003[45]));

  qcf_mulfp1x # (.mantissa(32),.ieeeoutput(1),.xoutput(0),.multoutput(0),.divoutput(0),
            .outputscale(0),.synthesize(0))
  cmp1 (.sysclk(sysclk),.reset(reset),.enable(enable),
            .aa(synth0007[42 : 1]),
            .aasat(synth0007[43]),.aazip(synth0007[44]),.aanan(synth0007[45]),
            .bb(constsynth0004[42 : 1]),
            .bbsat(0),.bbzip(0),.bbnan(0),
            .cc(synth0004[32 : 1]));

  qcf_castftox # (
.target(0),.roundconvert(0),.mantissa(32),.outputpipe(1))
  cmp2 (.sysclk(sysclk),.reset(reset),.enable(enable),
            .aa(synth0000[32 : 1]),
            .cc(synth0005[42 : 1]),
            .ccsat(synth0005[43]),.cczip(synth0005[44]),.ccnan(synth0005[45]));

  qcf_castftox # (
.target(0),.roundconvert(0),.mantissa(32),.outputpipe(1))
  cmp3 (.sysclk(sysclk),.reset(reset),.enable(enable),
            .aa(synth0001[32 : 1]),
            .cc(synth0006[42 : 1]),
            .ccsat(synth0006[43]),.cczip(synth0006[44]),.ccnan(synth0006[45]));

  qcf_normfp1x # (.mantissa(32),.inputnormalize(0),.roundnormalize(0),
               .normspeed(2),.target(0))
  cmp4 (.sysclk(sysclk),.reset(reset),.enable(enable),
            .aa(synth0003[42 : 1]),
            .aasat(synth0003[43]),.aazip(synth0003[44]),.aanan(synth0003[45]),

            .cc(synth0007[42 : 1]),
            .ccsat(synth0007[43]), .cczip(synth0007[44]),.ccnan(synth0007[45]));

  assign startout = startff[13];

endmodule

