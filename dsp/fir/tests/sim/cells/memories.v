// Stand-ins for the memory cells of the FIR cell library that load an
// Intel HEX file, and the loader they share.
//
// fir_hex_mem: DEPTH words of WIDTH bits, loaded from INIT_FILE when it is
// given (words the file does not name stay X).  Every record is checked:
// a missing file, a bad checksum, an address at or past DEPTH, a record
// longer than one word or a data record after the end record report an
// X-PROBE line, which fails the run.  Write on wclk with we; read is
// combinational.
// ram_lut / ram_lut_cen: a DA look-up table in a memory block.  The address
// is registered and the word read out registered again (two clocks, both
// advancing with gclk_en in the "_cen" form); wr_en writes data_in at
// wr_addr on clk_in.

module fir_hex_mem (wclk, we, waddr, wdata, raddr, rdata);
    parameter WIDTH = 1;
    parameter DEPTH = 1;
    parameter AW = 1;
    parameter INIT_FILE = "";
    input wclk, we;
    input [AW-1:0] waddr, raddr;
    input [WIDTH-1:0] wdata;
    output [WIDTH-1:0] rdata;
    reg [WIDTH-1:0] mem [0:DEPTH-1];
    localparam BYTES = (WIDTH + 7) / 8;
    integer fd, cnt, addr, typ, b, i, sum, r, done_rec;
    reg [8*BYTES+7:0] word;
    initial if (INIT_FILE != "") begin
        fd = $fopen(INIT_FILE, "r");
        if (fd == 0) begin
            $display("X-PROBE: init file %0s missing", INIT_FILE);
        end else begin
            done_rec = 0;
            while (!$feof(fd) && !done_rec) begin
                r = $fscanf(fd, " :%2h%4h%2h", cnt, addr, typ);
                if (r == 3) begin
                    sum = cnt + (addr & 255) + (addr >> 8) + typ;
                    word = 0;
                    for (i = 0; i < cnt; i = i + 1) begin
                        r = $fscanf(fd, "%2h", b);
                        sum = sum + b;
                        word = (word << 8) | b;
                    end
                    r = $fscanf(fd, "%2h", b);
                    sum = sum + b;
                    if ((sum & 255) != 0)
                        $display("X-PROBE: %0s: bad checksum at address %0d", INIT_FILE, addr);
                    if (typ == 1)
                        done_rec = 1;
                    else if (typ != 0 || cnt > BYTES || addr >= DEPTH)
                        $display("X-PROBE: %0s: record type %0d, %0d bytes, address %0d does not fit",
                                 INIT_FILE, typ, cnt, addr);
                    else
                        mem[addr] = word[WIDTH-1:0];
                end else if (!$feof(fd)) begin
                    $display("X-PROBE: %0s: unreadable record", INIT_FILE);
                    done_rec = 1;
                end
            end
            if (!done_rec)
                $display("X-PROBE: %0s: no end record", INIT_FILE);
            $fclose(fd);
        end
    end
    always @(posedge wclk) if (we) mem[waddr] <= wdata;
    assign rdata = mem[raddr];
endmodule

`define FIR_RAM_LUT_BODY(EN) \
    parameter device_family = ""; \
    parameter init_file = ""; \
    parameter data_width = 1; \
    parameter addr_width = 1; \
    parameter depth = 1; \
    parameter mem_core = "AUTO"; \
    parameter READ_DURING_WRITE_MODE = "DONT_CARE"; \
    input clk_in, clk_out, wr_en; \
    input [addr_width-1:0] addr_in, wr_addr; \
    input [data_width-1:0] data_in; \
    output [data_width-1:0] data_out; \
    wire [data_width-1:0] word; \
    reg [addr_width-1:0] a = 0; \
    reg [data_width-1:0] q = 0; \
    fir_hex_mem #(.WIDTH(data_width), .DEPTH(depth), .AW(addr_width), .INIT_FILE(init_file)) m ( \
        .wclk(clk_in), .we(wr_en), .waddr(wr_addr), .wdata(data_in), .raddr(a), .rdata(word)); \
    always @(posedge clk_out) if (EN) begin a <= addr_in; q <= word; end \
    assign data_out = q;

module ram_lut (clk_in, clk_out, addr_in, wr_addr, wr_en, data_in, data_out);
    `FIR_RAM_LUT_BODY(1'b1)
endmodule

module ram_lut_cen (gclk_en, clk_in, clk_out, addr_in, wr_addr, wr_en, data_in, data_out);
    input gclk_en;
    `FIR_RAM_LUT_BODY(gclk_en)
endmodule
