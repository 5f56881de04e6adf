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

module latency12 (
      sysclk,
      reset,
      enable,
      startin,
      a,
      b,
      c,
      d,
      e,
      startout,
      y
);

input sysclk;
input reset;
input enable;
input startin;
input [32 : 1] a;
input [32 : 1] b;
input [32 : 1] c;
input [32 : 1] d;
input [32 : 1] e;

output startout;
output [32 : 1] y;
wire [32 : 1] synth0000;
wire [32 : 1] synth0001;
wire [32 : 1] synth0002;
wire [32 : 1] synth0003;
wire [32 : 1] synth0004;
wire [32 : 1] synth0005;
wire [32 : 1] synth0006;
wire [32 : 1] synth0007;
wire [32 : 1] synth0008;
wire [32 : 1] synth0009;
wire [32 : 1] synth0010;
wire [32 : 1] synth0011;
wire [32 : 1] synth0012;

reg [12 : 1] startff;

integer k;
  always @ (posedge sysclk or posedge reset)
  begin
    if (reset == 1'b1) begin
        startff <= 12'b0;
    end else begin
      if (enable == 1'b1) begin
        startff[1] <= startin;
        for (k=2; k <= 12; k = k + 1) begin
          startff[k] <= startff[k-1];
        end
      end
    end
  end

  assign synth0000 = a;
  assign synth0001 = b;
  assign synth0002 = c;
  assign synth0003 = d;
  assign synth0004 = e;

  assign y = synth0009;

  qcf_mullong
  cmp0 (.sysclk(sysclk),.reset(reset),.enable(enable),
            .aa(synth0000[32 : 1]),
            .bb(synth0001[32 : 1]),
            .cc(synth0006[32 : 1]));

  qcf_mullong
  cmp1 (.sysclk(sysclk),.reset(reset),.enable(enable),
            .aa(synth0006[32 : 1]),
            .bb(synth0010[32 : 1]),
            .cc(synth0007[32 : 1]));

  qcf_mullong
  cmp2 (.sysclk(sysclk),.reset(reset),.enable(enable),
            .aa(synth0007[32 : 1]),
            .bb(synth0011[32 : 1]),
            .cc(synth0008[32 : 1]));

  qcf_alulong
  cmp3 (.sysclk(sysclk),.reset(reset),.enable(enable),
            .addsub(1'b0),
            .aa(synth0008[32 : 1]),
            .bb(synth0012[32 : 1]),
            .cc(synth0009[32 : 1]));

  qcf_delay # (.width(32),.delay(3),.synthesize(0))
  cmp4 (.sysclk(sysclk),.reset(reset),.enable(enable),
            .aa(synth0002[32 : 1]),
            .cc(synth0010[32 : 1]));

  qcf_delay # (.width(32),.delay(6),.synthesize(0))
  cmp5 (.sysclk(sysclk),.reset(reset),.enable(enable),
            .aa(synth0003[32 : 1]),
            .cc(synth0011[32 : 1]));

  qcf_delay # (.width(32),.delay(9),.synthesize(0))
  cmp6 (.sysclk(sysclk),.reset(reset),.enable(enable),
            .aa(synth0004[32 : 1]),
            .cc(synth0012[32 : 1]));

  assign startout = startff[12];

endmodule

