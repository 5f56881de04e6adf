library verilog;
use verilog.vl_types.all;
entity fifo is
    generic(
        WIDTH           : integer := 8
    );
    port(
        clk             : in     vl_logic;
        data            : in     vl_logic_vector(7 downto 0);
        q               : out    vl_logic_vector(7 downto 0)
    );
end fifo;
